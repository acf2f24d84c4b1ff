#pragma once
// The launcher's one HTTPS client: fixed timeouts and user agent, redirects followed under the
// launcher's own policy, connections and TLS sessions reused across requests and threads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/launcher_error.hpp"
#include "models/operation_context.hpp"

namespace kyv::downloads {

inline constexpr std::string_view kUserAgent = "KYV-TALMA-Launcher/0.1";
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kRequestTimeout{300};
// A transfer that moves no byte for this long is abandoned as failed (a silent connection would
// otherwise hold a download for the whole request timeout).
inline constexpr std::chrono::seconds kStallTimeout{30};

// For tests only: production passes none of these.
struct DownloaderOptions {
  // A CA certificate trusted besides the system's roots.
  std::filesystem::path extra_ca_file;
  // curl connect-to entries ("host:443:127.0.0.1:8443"): reach a local server under a real name.
  std::vector<std::string> connect_to;
  // Replaces the pause between download attempts.
  std::function<void(std::chrono::milliseconds)> retry_wait;
  // Replaces kStallTimeout.
  std::chrono::milliseconds stall_timeout = kStallTimeout;
};

using Header = std::pair<std::string, std::string>;

struct RequestBody {
  std::string content_type;
  std::string bytes;

  [[nodiscard]] static RequestBody json(std::string text) { return {"application/json", std::move(text)}; }
  // application/x-www-form-urlencoded, fields in the given order.
  [[nodiscard]] static RequestBody form(const std::vector<std::pair<std::string, std::string>>& fields);
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given. An "Authorization" header is sent only to the first address's host and port:
  // it is dropped when a redirect leads elsewhere.
  std::vector<Header> headers;
  std::optional<RequestBody> body;
  // The reply body is read up to this many bytes (fetch only); a longer or longer-announced body
  // sets Response::body_too_large.
  std::optional<std::size_t> max_body_bytes;
  // Completes "Не удалось ..." when no answer arrives.
  std::string action = "выполнить запрос";
  // Asked while the request runs (as data moves, and at least once a second while none does):
  // true stops it with DOWNLOAD_CANCELLED. Empty: the request runs to its end.
  models::CancelCheck cancelled = {};

  [[nodiscard]] static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
  [[nodiscard]] static Request post(std::string url, std::optional<RequestBody> body = std::nullopt) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    return r;
  }
  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Request& bearer(std::string_view token) { return header("Authorization", "Bearer " + std::string(token)); }
};

struct Response {
  long status = 0;
  std::string url;              // the address that gave this answer
  std::vector<Header> headers;  // names in lower case, in the order received
  std::string body;             // empty for a streamed request
  // The head arrived but the body could not be read to its end: the client's error text.
  std::optional<std::string> body_error;
  bool body_too_large = false;
  // A redirect answer the client did not follow: where it led and why (refused_redirect_text).
  std::optional<std::string> refused_redirect;

  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // Content-Length, when the answer states it.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;
};

// The answer's status for an error's detail, "HTTP 404 Not Found", followed for a redirect that was
// not followed by where it led and why: "HTTP 302 Found; переадресация на ... не выполнена: ...".
[[nodiscard]] std::string status_text(const Response& answer);

// Receives a streamed answer: its head once, then the body piece by piece.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Status and headers of the final answer. False: the body is not wanted.
  virtual bool on_head(const Response& head) = 0;
  // False stops the transfer.
  virtual bool on_data(std::string_view piece) = 0;
};

class Downloader {
 public:
  // NETWORK_ERROR "Не удалось создать защищённый HTTP-клиент" when curl cannot be set up.
  [[nodiscard]] static Result<Downloader> create(DownloaderOptions options = {});

  // One request with the body read into memory. Fails only when no answer arrives (or the
  // request's cancel check says stop); every status, redirects refused by the policy included,
  // comes back as a Response.
  [[nodiscard]] Result<Response> fetch(const Request& request) const;
  // The same with the body handed to `sink`; Response::body stays empty.
  [[nodiscard]] Result<Response> stream(const Request& request, ResponseSink& sink) const;

  // Pauses between download attempts.
  void retry_wait(std::chrono::milliseconds pause) const;

  struct Impl;

 private:
  explicit Downloader(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Copies share the same client and connection pool.
  std::shared_ptr<Impl> impl_;
};

}  // namespace kyv::downloads
