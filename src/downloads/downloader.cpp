/*
 * Runs each request as a loop of hops, one per address, with curl's own redirect following turned
 * off. Each hop takes a pooled easy handle and sets it up with the shared trust store, the
 * connect-to list and a fresh header list. A Hop object then collects the head through curl's
 * callbacks. A followable redirect that passes the redirect policy names the next address; any
 * other final head goes to the sink, followed by the body. fetch wraps stream in a MemorySink that
 * keeps the body in memory under an optional limit.
 */
#include "downloads/downloader.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "downloads/curl_pool.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/redirect_policy.hpp"
#include "downloads/trust_store.hpp"
#include "downloads/url.hpp"
#include "security/https_url.hpp"

namespace kyv::downloads {

// Shared by every copy of a Downloader; the connect-to list is built once in create and handed to
// each handle of the pool.
struct Downloader::Impl {
  DownloaderOptions options;
  curl_slist* connect_to = nullptr;
  std::unique_ptr<TrustStore> trust;
  std::unique_ptr<CurlPool> pool;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    pool.reset();  // handles first: they may still point at the connect-to list
    curl_slist_free_all(connect_to);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// A redirect answer's own body is read only this far before the connection is given up.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;
// Larger reads than curl's 16 KiB default: fewer writes and digest calls per file.
constexpr long kReceiveBuffer = 128 * 1024;
// Memory set aside up front for an announced body; longer bodies grow as they arrive.
constexpr std::uint64_t kReserveLimit = 8 * 1024 * 1024;

// Also drops a trailing CR and LF, because curl passes header lines with their line ending: "
// 42\r\n" becomes "42".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Only these statuses are looked at for a Location; any other 3xx, such as 300 or 304, reaches the
// sink as the final answer.
bool is_followable_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential_header(std::string_view name) { return common::ascii_lower(name) == "authorization"; }

// Letters, digits and * - . _ are kept, a space becomes '+', and every other byte becomes %XX in
// upper-case hex, so each UTF-8 byte gets its own escape: "a b&" becomes "a+b%26".
void form_escape(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
}

// One address of a request: the answer's head is collected and then either marked as a redirect
// to follow or handed to the sink together with the body.
class Hop {
 public:
  // Lives for one curl_easy_perform, so the head, the redirect target and the stall clock start
  // fresh on every hop.
  Hop(const Downloader::Impl& impl, const Request& request, ResponseSink& sink, std::span<const std::string> visited)
      : impl_(impl), request_(request), sink_(sink), visited_(visited) {}

  Response head;
  std::optional<std::string> follow;  // where a redirect that is followed leads
  // Set once the final head has gone to the sink; later header lines are trailers.
  bool head_done = false;
  // The sink said stop: the callbacks answer 0 so curl ends the transfer, and stream then records
  // no body_error for it.
  bool sink_stopped = false;
  bool cancelled = false;
  bool stalled = false;

  // curl hands back the pointer set as HEADERDATA or WRITEDATA; size * count is the byte count,
  // and answering any other count makes curl abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Hop*>(self)->header_line(std::string_view(data, size * count));
  }
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Hop*>(self)->body_piece(std::string_view(data, size * count));
  }
  // Called by curl at least once a second, also while nothing arrives.
  static int on_transfer_info(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    // Returning non-zero aborts curl_easy_perform; the flag set just before tells stream why.
    auto& hop = *static_cast<Hop*>(self);
    if (hop.request_.cancelled && hop.request_.cancelled()) {
      hop.cancelled = true;
      return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t moved = received + sent;
    // Bytes moved either way reset the stall clock. With a 30 s stall_timeout and no change in the
    // totals for 30 s, the hop counts as stalled. The clock starts when the Hop is made, so a
    // connection that never sends anything is measured from then.
    if (moved != hop.moved_) {
      hop.moved_ = moved;
      hop.last_moved_ = now;
    } else if (now - hop.last_moved_ >= hop.impl_.options.stall_timeout) {
      hop.stalled = true;
      return 1;
    }
    return 0;
  }

 private:
  std::size_t header_line(std::string_view raw) {
    if (head_done || follow) return raw.size();  // trailers, or the rest of a followed redirect
    const std::string_view line = trim(raw);
    // "HTTP/1.1 200 OK" or "HTTP/2 200": the three characters after the first blank give the
    // status. If they do not parse, the status stays 0.
    if (line.starts_with("HTTP/")) {
      // A new answer begins (after an interim 1xx answer, too).
      head.headers.clear();
      head.status = 0;
      const auto blank = line.find(' ');
      if (blank != std::string_view::npos) {
        const auto code = line.substr(blank + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), head.status);
      }
      return raw.size();
    }
    if (!line.empty()) {
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        head.headers.emplace_back(common::ascii_lower(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
      }
      return raw.size();
    }
    // A head whose status could not be read (0) is also passed over here, so it never becomes the
    // final head.
    if (head.status < 200) return raw.size();  // end of an interim answer
    if (is_followable_status(head.status)) {
      // A 3xx without a Location, or with a refused one, falls through and becomes the final
      // answer. A refused one carries the reason in refused_redirect.
      if (const auto location = head.header("location")) {
        auto next = resolve_url(head.url, *location);
        const auto refused = next ? redirect_refusal(*next, visited_, request_.body.has_value())
                                  : std::optional(RedirectRefusal::unreadable);
        if (!refused) {
          follow = std::move(next);
          return raw.size();
        }
        head.refused_redirect = refused_redirect_text(next.value_or(std::string(*location)), *refused);
      }
    }
    head_done = true;
    if (!sink_.on_head(head)) {
      sink_stopped = true;
      // Zero bytes accepted ends the transfer without reading the body.
      return 0;
    }
    return raw.size();
  }

  std::size_t body_piece(std::string_view piece) {
    if (follow) {
      discarded_ += piece.size();
      // A redirect's body is drained so the connection can be reused, but once more than 64 KiB
      // have come the transfer is cut off instead. The next hop starts a transfer of its own
      // either way.
      return discarded_ > kRedirectBodyLimit ? 0 : piece.size();
    }
    // Body bytes with no final head, or after the sink said stop, end the transfer.
    if (!head_done || sink_stopped) return 0;
    if (!sink_.on_data(piece)) {
      sink_stopped = true;
      return 0;
    }
    return piece.size();
  }

  const Downloader::Impl& impl_;
  const Request& request_;
  ResponseSink& sink_;
  // The last total of bytes received plus sent that on_transfer_info saw.
  curl_off_t moved_ = 0;
  std::chrono::steady_clock::time_point last_moved_ = std::chrono::steady_clock::now();
  std::span<const std::string> visited_;
  std::size_t discarded_ = 0;
};

// Frees the header list at the end of each hop, after curl_easy_perform has finished with it.
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// What may change from one hop to the next. body points either at the request's body or at
// stream's empty no_body.
struct HopRequest {
  std::string method;
  std::string url;
  const std::optional<RequestBody>* body;
  bool send_credentials;
};

Slist header_list(const Request& request, const HopRequest& hop) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : request.headers) {
    // Set to false by stream once a redirect leaves the first address's origin.
    if (!hop.send_credentials && is_credential_header(name)) continue;
    add(fmt::format("{}: {}", name, value));
  }
  // A header given with an empty value, as "Content-Type:" or "Expect:", makes curl leave out the
  // header it would add itself.
  if (*hop.body) {
    add("Content-Type: " + (*hop.body)->content_type);
  } else if (hop.method != "GET" && hop.method != "HEAD") {
    // curl would label an empty POST as a form.
    add("Content-Type:");
  }
  add("Expect:");  // no 100-continue round trip before a body
  return Slist(list);
}

void set_method(CURL* easy, const HopRequest& hop) {
  const auto& body = *hop.body;
  if (hop.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (hop.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  // Any other method is sent as a POST renamed by CUSTOMREQUEST: PUT, for example. The size is set
  // explicitly so a body containing zero bytes is sent whole; with no body an empty one of size 0
  // is sent.
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->bytes.size() : 0));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->bytes.data() : "");
}

// After a redirect, as browsers do: 303 turns any method but HEAD into a body-less GET, and 301
// or 302 does so for a POST; 307 and 308 repeat the request as it was.
void redirect_method(long status, std::string& method, bool& drop_body) {
  // POST after 302 becomes a GET with no body. PUT after 302 keeps its method and body. HEAD after
  // 303 stays HEAD.
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
    method = "GET";
    drop_body = true;
  }
}

class MemorySink : public ResponseSink {
 public:
  explicit MemorySink(std::optional<std::size_t> limit) : limit_(limit) {}

  std::string body;
  bool too_large = false;

  bool on_head(const Response& head) override {
    const auto announced = head.content_length();
    // A body announced as too long is refused before any of it arrives.
    if (limit_ && announced && *announced > *limit_) {
      too_large = true;
      return false;
    }
    // At most 8 MiB is reserved, whatever length is announced.
    if (announced) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*announced, kReserveLimit)));
    return true;
  }

  bool on_data(std::string_view piece) override {
    // Checked against the running total. With a limit of 1000, 900 bytes held and a 200-byte
    // piece, the transfer stops; the 900 bytes stay in body.
    if (limit_ && body.size() + piece.size() > *limit_) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  }

 private:
  std::optional<std::size_t> limit_;
};

std::once_flag curl_global_once;
// Kept so that a failed global set-up fails every later create, not only the first.
CURLcode curl_global_result = CURLE_OK;

}  // namespace

// Pairs are joined by '&': {"a","1"},{"b","x y"} gives "a=1&b=x+y".
RequestBody RequestBody::form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text.push_back('&');
    form_escape(text, name);
    text.push_back('=');
    form_escape(text, value);
  }
  return {"application/x-www-form-urlencoded", std::move(text)};
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  // Stored names were lowered in header_line, so the lookup ignores case. When a name repeats, the
  // first one received wins.
  const auto wanted = common::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::string status_text(const Response& answer) {
  auto text = fmt::format("HTTP {} {}", answer.status, error::http_reason_phrase(static_cast<unsigned>(answer.status)));
  if (answer.refused_redirect) text += "; " + *answer.refused_redirect;
  return text;
}

std::optional<std::uint64_t> Response::content_length() const {
  const auto text = header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole value must be digits: "", "12abc", "-1" or a value past 2^64-1 gives none.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

Result<Downloader> Downloader::create(DownloaderOptions options) {
  constexpr std::string_view step = "создать защищённый HTTP-клиент";
  // curl's global set-up is not thread-safe: done once, before any handle exists.
  std::call_once(curl_global_once, [] { curl_global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_global_result != CURLE_OK) return fail(error::network_error(step, curl_easy_strerror(curl_global_result)));

  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  for (const auto& entry : impl->options.connect_to) {
    curl_slist* grown = curl_slist_append(impl->connect_to, entry.c_str());
    // When curl_slist_append fails the list built so far is left as it was, and ~Impl frees it.
    if (grown == nullptr) return fail(error::network_error(step, "out of memory"));
    impl->connect_to = grown;
  }
  impl->pool = CurlPool::create();
  if (!impl->pool) return fail(error::network_error(step, "curl share handle unavailable"));
  impl->trust = std::make_unique<TrustStore>(impl->options.extra_ca_file);
  // A probe handle checks that the trust store attaches before any Downloader is handed out.
  if (auto probe = impl->pool->acquire(); !probe || !impl->trust->attach(probe.get())) {
    return fail(error::network_error(step, "curl cannot share one set of trusted roots"));
  }
  return Downloader(std::move(impl));
}

void Downloader::retry_wait(std::chrono::milliseconds pause) const {
  // Lets tests skip the real pause.
  if (impl_->options.retry_wait) {
    impl_->options.retry_wait(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
}

Result<Response> Downloader::fetch(const Request& request) const {
  MemorySink sink(request.max_body_bytes);
  auto response = stream(request, sink);
  // On failure the partial body held by the sink is dropped.
  if (!response) return response;
  response->body = std::move(sink.body);
  response->body_too_large = sink.too_large;
  return response;
}

Result<Response> Downloader::stream(const Request& request, ResponseSink& sink) const {
  // One deadline covers all hops: if the first hop took 100 s, the second gets about 200 s.
  const auto deadline = Clock::now() + kRequestTimeout;
  // Credentials go to the first address's host and port only.
  std::vector<std::string> visited{request.url};
  // Credentials start out allowed only when the first address passes validate_https.
  HopRequest current{request.method, request.url, &request.body, security::validate_https(request.url, {}).has_value()};
  // Outlives all hops, so current.body can point at it once a redirect has dropped the body.
  const std::optional<RequestBody> no_body;

  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return fail(error::network_error(request.action, "Operation timed out: the request took longer than 300 s"));
    }
    auto lease = impl_->pool->acquire();
    if (!lease) return fail(error::network_error(request.action, "curl easy handle unavailable"));
    CURL* easy = lease.get();

    Hop hop(*impl_, request, sink, visited);
    hop.head.url = current.url;
    char error_text[CURL_ERROR_SIZE] = {};
    const Slist headers = header_list(request, current);

    curl_easy_setopt(easy, CURLOPT_URL, current.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent.data());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(kConnectTimeout / std::chrono::milliseconds(1)));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // Redirects go round this loop instead, so the policy, the change of method and the dropping
    // of credentials apply at every hop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps a proxy's CONNECT answer from reaching header_line as if it were a head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    if (!impl_->trust->attach(easy)) return fail(error::network_error(request.action, "TLS set-up unavailable"));
    if (impl_->connect_to != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, impl_->connect_to);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    set_method(easy, current);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Hop::on_transfer_info);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
    // Without this curl never calls on_transfer_info, so neither the cancel nor the stall check
    // would run.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(easy);

    // A cancel wins over a redirect or any result.
    if (hop.cancelled) return fail(download_cancelled());
    if (hop.follow) {
      bool drop_body = false;
      redirect_method(hop.head.status, current.method, drop_body);
      if (drop_body) current.body = &no_body;
      // Compared with the first address, not the previous one, and never turned back on. After
      // a→b→a, the Authorization header stays dropped.
      if (!same_origin(request.url, *hop.follow)) current.send_credentials = false;
      current.url = std::move(*hop.follow);
      visited.push_back(current.url);
      continue;
    }
    // A stall comes first, because curl only reports the abort; then curl's own detail; then the
    // code's text.
    const std::string client_text =
        hop.stalled
            ? fmt::format("no data arrived for {} s",
                          std::chrono::duration_cast<std::chrono::seconds>(impl_->options.stall_timeout).count())
        : error_text[0] != '\0' ? std::string(error_text)
                                : curl_easy_strerror(rc);
    // No final head means no answer at all. A head with a broken body still comes back as a
    // Response.
    if (!hop.head_done) return fail(error::network_error(request.action, client_text));
    Response response = std::move(hop.head);
    // A transfer the sink stopped itself (body too large, body not wanted) is not a body error.
    if (rc != CURLE_OK && !hop.sink_stopped) response.body_error = client_text;
    return response;
  }
}

}  // namespace kyv::downloads
