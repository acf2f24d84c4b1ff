/*
 * Builds the launcher's error records and their text and JSON forms. Records come from a row of
 * the error list (listed_error), a status family (status_error), a failed file or network step
 * (failed_step), a JSON reader failure, or a code and message passed on from outside. The
 * rvalue-qualified with_* builders fill in detail, recommendation or retryable on a temporary and
 * hand it back moved, so calls chain on one expression. serialize_launcher_error then turns the
 * finished record into the command's JSON answer.
 */
#include "error/launcher_error.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "common/utf8.hpp"
#include "error/error_codes.hpp"

namespace kyv::error {
namespace {

constexpr std::string_view kIoRecommendation = "Проверьте права доступа и свободное место, затем повторите операцию.";
constexpr std::string_view kNetworkRecommendation = "Проверьте подключение к интернету и повторите операцию.";
constexpr std::string_view kJsonRecommendation = "Повторите загрузку. Если ошибка сохранится, сообщите администратору.";

struct Reason {
  unsigned status;
  std::string_view phrase;
};

// IANA HTTP status registry.
constexpr std::array kReasons = {
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{103, "Early Hints"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non-Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{425, "Too Early"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

// The step row's message is a run-time template, so fmt::runtime is needed and the action fills
// its placeholder. Step failures are always marked retryable and always carry a detail and a
// recommendation.
LauncherError failed_step(StepCode step, std::string_view action, std::string detail, std::string_view recommendation) {
  LauncherError e = LauncherError::passed_on(step.row().code, fmt::format(fmt::runtime(step.row().message), action));
  e.detail = std::move(detail);
  e.recommendation = std::string(recommendation);
  e.retryable = true;
  return e;
}

}  // namespace

LauncherError listed_error(ErrorCode code) { return LauncherError::passed_on(code.row().code, code.row().message); }

LauncherError status_error(StatusFamily family, long status) {
  // The status fills the family's code template rather than its message, so one family row gives a
  // distinct code per status.
  return LauncherError::passed_on(fmt::format(fmt::runtime(family.row().code), status), family.row().message);
}

LauncherError LauncherError::passed_on(std::string_view code_, std::string_view message_) {
  LauncherError e;
  e.code = std::string(code_);
  e.message = std::string(message_);
  return e;
}

std::string JsonError::text() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

LauncherError LauncherError::from(const JsonError& error) {
  // The string literal converts to ErrorCode. The record is marked retryable because a fresh
  // download may give a readable record.
  LauncherError e = listed_error("INVALID_JSON");
  e.detail = error.text();
  e.recommendation = std::string(kJsonRecommendation);
  e.retryable = true;
  return e;
}

// The builders are callable only on temporaries or moved objects. Each returns the moved record,
// so listed_error(...).with_detail_bytes(p).with_retryable(true) builds in place, leaving the
// source moved-from.
LauncherError LauncherError::with_recommendation(std::string_view text) && {
  recommendation = std::string(text);
  return std::move(*this);
}

LauncherError LauncherError::with_retryable(bool value) && {
  retryable = value;
  return std::move(*this);
}

LauncherError LauncherError::with_detail_error(const LauncherError& inner) && {
  // Only the inner message is copied; the inner code, detail and recommendation are dropped.
  return std::move(*this).with_detail_str(inner.message);
}

LauncherError LauncherError::with_detail_io(const std::error_code& ec) && {
  return std::move(*this).with_detail_str(system_error_text(ec));
}

LauncherError LauncherError::with_detail_status(unsigned status) && {
  // 404 gives "404 Not Found"; a status missing from the table, such as 306, gives "306 <unknown
  // status code>".
  return std::move(*this).with_detail_str(fmt::format("{} {}", status, http_reason_phrase(status)));
}

LauncherError LauncherError::with_detail_bytes(const std::filesystem::path& path) && {
  return std::move(*this).with_detail_str(common::lossy_utf8(path.native()));
}

LauncherError LauncherError::with_detail_str(std::string_view text) && {
  detail = std::string(text);
  return std::move(*this);
}

LauncherError LauncherError::with_detail_int(std::uint32_t value) && {
  return std::move(*this).with_detail_str(fmt::format("{}", value));
}

LauncherError LauncherError::with_detail_list(const std::vector<std::string>& names) && {
  // Up to kListedNames (5) names are all joined with no count. Seven names give "a, b, c, d, e, …
  // (7 in all)". An empty list still sets detail, to an empty string.
  if (names.size() <= kListedNames) return std::move(*this).with_detail_str(fmt::format("{}", fmt::join(names, ", ")));
  return std::move(*this).with_detail_str(
      fmt::format("{}, … ({} in all)", fmt::join(names.begin(), names.begin() + kListedNames, ", "), names.size()));
}

LauncherError io_error(std::string_view action, const std::error_code& ec) {
  return failed_step("IO_ERROR", action, system_error_text(ec), kIoRecommendation);
}

LauncherError network_error(std::string_view action, std::string_view client_error_text) {
  return failed_step("NETWORK_ERROR", action, std::string(client_error_text), kNetworkRecommendation);
}

LauncherError network_error_io(std::string_view action, const std::error_code& ec) {
  return failed_step("NETWORK_ERROR", action, system_error_text(ec), kNetworkRecommendation);
}

LauncherError renamed_step(LauncherError failed, std::string_view action) {
  // The first row with the same code that is marked for step use supplies the template. Its
  // message is rebuilt whole, so the old action text is replaced entirely. An unknown code or a
  // non-step row leaves the error as it was.
  for (const auto& row : kErrorList) {
    if (row.code == failed.code && has_use(row, RowUse::kStep)) {
      failed.message = fmt::format(fmt::runtime(row.message), action);
      break;
    }
  }
  return failed;
}

nlohmann::ordered_json serialize_launcher_error(const LauncherError& error) {
  // ordered_json keeps insertion order, so keys always appear as code, message, detail,
  // recommendation, retryable.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  // Absent optionals are left out of the object rather than written as null.
  if (error.detail) out["detail"] = *error.detail;
  if (error.recommendation) out["recommendation"] = *error.recommendation;
  out["retryable"] = error.retryable;
  return out;
}

std::string system_error_text(const std::error_code& ec) {
  // Only operating-system codes get the number appended, for example "No such file or directory
  // (os error 2)". Other categories show their message alone.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

std::string_view http_reason_phrase(unsigned status) {
  // This is a linear search of the table. Any status it lacks, including 0, falls through to the
  // fixed placeholder text.
  for (const auto& r : kReasons) {
    if (r.status == status) return r.phrase;
  }
  return "<unknown status code>";
}

}  // namespace kyv::error
