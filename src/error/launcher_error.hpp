#pragma once
// The one error record of the launcher: every fallible operation answers it, and every failed
// command hands its JSON form to the page.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kyv::error {

// A failure of the JSON reader: its own description and the position it stopped at
// (line 0 when the reader gives no position).
struct JsonError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  [[nodiscard]] std::string text() const;
};

class LauncherError {
 public:
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> recommendation;
  bool retryable = false;

  // Errors of the launcher's own are built from their row of the list (error_codes.hpp).
  LauncherError() = default;

  // A code and message from outside the list: a service's own answer, passed on unchanged.
  [[nodiscard]] static LauncherError passed_on(std::string_view code_, std::string_view message_);
  // INVALID_JSON for a record that could not be read.
  [[nodiscard]] static LauncherError from(const JsonError& error);

  [[nodiscard]] LauncherError with_recommendation(std::string_view text) &&;
  [[nodiscard]] LauncherError with_retryable(bool value) &&;

  // Detail builders: only those whose input needs its own text form. Every other failure text
  // (archive, credential store, worker task, plain text) goes through with_detail_str.
  [[nodiscard]] LauncherError with_detail_str(std::string_view text) &&;
  // The inner error's message only.
  [[nodiscard]] LauncherError with_detail_error(const LauncherError& inner) &&;
  [[nodiscard]] LauncherError with_detail_io(const std::error_code& ec) &&;
  // "<status> <reason phrase>".
  [[nodiscard]] LauncherError with_detail_status(unsigned status) &&;
  // The path as UTF-8, invalid bytes replaced.
  [[nodiscard]] LauncherError with_detail_bytes(const std::filesystem::path& path) &&;
  [[nodiscard]] LauncherError with_detail_int(std::uint32_t value) &&;
  // Names (files, libraries): the first kListedNames joined by ", ", then how many there are in
  // all, so that a long list never becomes a long text.
  [[nodiscard]] LauncherError with_detail_list(const std::vector<std::string>& names) &&;
  static constexpr std::size_t kListedNames = 5;

  // The text form is the message alone.
  [[nodiscard]] const std::string& text() const { return message; }

  friend bool operator==(const LauncherError&, const LauncherError&) = default;
};

// "Не удалось <action>" for a failed file-system step.
[[nodiscard]] LauncherError io_error(std::string_view action, const std::error_code& ec);
// "Не удалось <action>" for a failed request of the HTTPS client.
[[nodiscard]] LauncherError network_error(std::string_view action, std::string_view client_error_text);
// The same record for a failed plain TCP exchange.
[[nodiscard]] LauncherError network_error_io(std::string_view action, const std::error_code& ec);

// A failed step's error (IO_ERROR, NETWORK_ERROR) naming another step; any other error unchanged.
[[nodiscard]] LauncherError renamed_step(LauncherError failed, std::string_view action);

// The command answer for a failure: code, message, detail and recommendation when present, retryable.
[[nodiscard]] nlohmann::ordered_json serialize_launcher_error(const LauncherError& error);

// Text of a system error the way the launcher shows it: description and "(os error N)".
[[nodiscard]] std::string system_error_text(const std::error_code& ec);
// Standard reason phrase of an HTTP status, or "<unknown status code>".
[[nodiscard]] std::string_view http_reason_phrase(unsigned status);

}  // namespace kyv::error

namespace kyv {
using error::LauncherError;
template <class T>
using Result = std::expected<T, error::LauncherError>;
// Shorthand for returning a failure from a function answering Result<T>.
[[nodiscard]] inline std::unexpected<LauncherError> fail(LauncherError e) { return std::unexpected(std::move(e)); }
}  // namespace kyv
