#include "https_fake.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "test_ca.hpp"

namespace kyv::test {
namespace {

// A named string so the lookup can bind a reference to either it or the request's own method; HEAD
// is looked up under GET.
const std::string kGet = "GET";

// The key of a route: method, host (empty: any host) and path.
std::string route_key(std::string_view method, std::string_view host, std::string_view path) {
  std::string key;
  key.reserve(method.size() + host.size() + path.size() + 2);
  key.append(method).append(1, '\n').append(host).append(1, '\n').append(path);
  return key;
}

std::pair<std::string, std::string> split_where(const std::string& where) {
  constexpr std::string_view scheme = "https://";
  if (where.rfind(scheme, 0) != 0) return {"", where};
  const auto rest = where.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return {rest, "/"};
  return {rest.substr(0, slash), rest.substr(slash)};
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "bytes=N-" or "bytes=N-M" -> [first, last]; anything else is not understood.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> parse_range(std::string_view value) {
  constexpr std::string_view prefix = "bytes=";
  if (value.rfind(prefix, 0) != 0) return std::nullopt;
  value.remove_prefix(prefix.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::size_t first = 0;
  if (std::from_chars(value.data(), value.data() + dash, first).ec != std::errc()) return std::nullopt;
  auto tail = value.substr(dash + 1);
  if (tail.empty()) return std::make_pair(first, std::optional<std::size_t>());
  std::size_t last = 0;
  if (std::from_chars(tail.data(), tail.data() + tail.size(), last).ec != std::errc()) return std::nullopt;
  return std::make_pair(first, std::optional<std::size_t>(last));
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  // Header names are lowercased when a request is recorded, so the lookup lowercases too and
  // matches whatever case the caller uses.
  const auto it = headers.find(lower(std::string(name)));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

struct HttpsFake::Impl {
  httplib::SSLServer server;
  std::thread thread;
  // Looked up once per request: a mirror registers tens of thousands of routes, and requests
  // arrive on many connections at once.
  mutable std::shared_mutex routes_mutex;
  std::unordered_map<std::string, FakeHandler> routes;
  mutable std::mutex requests_mutex;
  std::vector<FakeRequest> requests;
  std::atomic<bool> stopping{false};
  // Filled in by the socket-options callback so the constructor can listen again with a larger
  // backlog.
  socket_t listener = INVALID_SOCKET;

  Impl() : server(test_pki().server_cert.c_str(), test_pki().server_key.c_str()) {}

  void handle(const httplib::Request& req, httplib::Response& res) {
    // httplib slices bodies for Range requests on its own; the fake decides that itself.
    const_cast<httplib::Request&>(req).ranges.clear();

    FakeRequest r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    r.remote_port = req.remote_port;
    for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
    if (auto host = r.header("host")) {
      // The host is lowercased and cut at its last colon, so "Files.Test:8443" matches routes for
      // files.test.
      r.host = lower(*host);
      if (const auto colon = r.host.rfind(':'); colon != std::string::npos) r.host.resize(colon);
    }
    // The query is everything after the first ? and is set only when the target has one.
    if (const auto mark = req.target.find('?'); mark != std::string::npos) r.query = req.target.substr(mark + 1);

    {
      std::lock_guard lock(requests_mutex);
      // Requests are recorded before routing, so unrouted requests answered with 404 still appear
      // in requests() and count().
      requests.push_back(r);
    }
    // The handler is copied under the shared lock and called after the lock is released. A handler
    // can therefore call on(), which takes the lock exclusively, without deadlocking.
    FakeHandler handler;
    {
      std::shared_lock lock(routes_mutex);
      const std::string& method = r.method == "HEAD" ? kGet : r.method;
      // Host-specific routes win over any-host routes.
      auto it = routes.find(route_key(method, r.host, r.path));
      if (it == routes.end()) it = routes.find(route_key(method, "", r.path));
      if (it != routes.end()) handler = it->second;
    }
    FakeResponse out;
    if (handler) {
      out = handler(r);
    } else {
      out.status = 404;
      out.body = "not found";
    }
    write(r, out, res);
  }

  void write(const FakeRequest& req, FakeResponse& out, httplib::Response& res) {
    std::string body = std::move(out.body);
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k, v);
    std::string content_type = "application/octet-stream";
    // The last Content-Type header, matched in any case, sets the type passed to httplib; without
    // one the type is application/octet-stream.
    for (const auto& [k, v] : out.headers) {
      if (lower(k) == "content-type") content_type = v;
    }

    if (out.honour_range && out.status == 200) {
      if (auto range_header = req.header("range")) {
        if (auto range = parse_range(*range_header)) {
          const std::size_t size = body.size();
          if (range->first >= size) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            body.clear();
          } else {
            const std::size_t last = std::min(range->second.value_or(size - 1), size - 1);
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(size));
            body = body.substr(range->first, last - range->first + 1);
          }
        }
      }
    }

    // The chunked provider writes the whole rest of the body in one call, and a call at or past
    // the end signals done. Cut, pacing and stall settings do not apply here.
    if (out.chunked) {
      auto shared = std::make_shared<std::string>(std::move(body));
      res.set_chunked_content_provider(content_type.c_str(), [shared](std::size_t offset, httplib::DataSink& sink) {
        if (offset < shared->size()) return sink.write(shared->data() + offset, shared->size() - offset);
        sink.done();
        return true;
      });
      return;
    }
    if (!out.cut_after && out.piece_delay.count() == 0 && !out.stall_after) {
      res.set_content(std::move(body), content_type.c_str());
      return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    // The announced length stays the full size while writing stops at limit, so a cut response
    // ends short of its Content-Length.
    const std::size_t limit = std::min(out.cut_after.value_or(shared->size()), shared->size());
    const auto delay = out.piece_delay;
    // At least one byte per write, so a zero piece size still makes progress.
    const std::size_t piece = std::max<std::size_t>(1, out.piece_size);
    const std::size_t stall_at = out.stall_after.value_or(shared->size() + 1);
    const auto stall_for = out.stall_for;
    // Shared by every call of this provider; exchange lets only the first call at or past stall_at
    // wait.
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    res.set_content_provider(shared->size(), content_type.c_str(),
                             [this, shared, limit, delay, piece, stall_at, stall_for, stalled](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (stopping || offset >= limit) return false;  // drops the connection mid-body
                               if (offset >= stall_at && !stalled->exchange(true)) {
                                 const auto until = std::chrono::steady_clock::now() + stall_for;
                                 // Sleeps in 20 ms steps so the destructor's stopping flag ends a
                                 // long stall within one step.
                                 while (!stopping && std::chrono::steady_clock::now() < until) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 }
                                 if (stopping) return false;
                               }
                               if (delay.count() > 0) std::this_thread::sleep_for(delay);
                               // Each write is capped by the requested length, the piece size, the
                               // bytes left before limit and, before the stall point, the bytes
                               // left until it. With pieces of 1000 and a stall after 1500, the
                               // writes are 1000 and 500 bytes, and the call at offset 1500 waits.
                               std::size_t n = std::min({length, piece, limit - offset});
                               if (offset < stall_at) n = std::min(n, stall_at - offset);
                               return sink.write(shared->data() + offset, n);
                             });
  }
};

HttpsFake::HttpsFake() : impl_(std::make_unique<Impl>()) {
  if (!impl_->server.is_valid()) throw std::runtime_error("HTTPS fake: certificate not loaded");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Without these the fake, not the client, sets the pace: Nagle's algorithm holds each body
  // back for the client's delayed ACK, and a connection is closed after five requests.
  impl_->server.set_tcp_nodelay(true);
  impl_->server.set_keep_alive_max_count(1000);
  // The callback keeps the default socket options and records the socket it is given as the
  // listener.
  impl_->server.set_socket_options([impl = impl_.get()](socket_t socket) {
    httplib::default_socket_options(socket);
    impl->listener = socket;
  });
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HTTPS fake: cannot bind");
  // httplib listens with a backlog of 5: a burst of connections beyond that (a client opening
  // eight at once to each of several hosts) has its handshakes dropped and retried a second later.
  ::listen(impl_->listener, SOMAXCONN);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it so the destructor cannot hang.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsFake::~HttpsFake() {
  // Raised before stop() so paced or stalled bodies return false instead of holding worker
  // threads.
  impl_->stopping = true;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void HttpsFake::on(std::string method, std::string where, FakeHandler handler) {
  auto [host, path] = split_where(where);
  // Hosts are lowercased to match how requests are recorded; the method is used exactly as given.
  auto key = route_key(method, lower(host), path);
  std::lock_guard lock(impl_->routes_mutex);
  // The last registration wins.
  impl_->routes.insert_or_assign(std::move(key), std::move(handler));
}

void HttpsFake::serve(std::string where, std::string bytes) {
  // The bytes are stored once and copied into each response, and these responses honour Range
  // requests.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  on("GET", std::move(where), [shared](const FakeRequest&) {
    FakeResponse r;
    r.body = *shared;
    r.honour_range = true;
    return r;
  });
}

void HttpsFake::respond(std::string method, std::string where, int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers) {
  on(std::move(method), std::move(where),
     [status, body = std::move(body), headers = std::move(headers)](const FakeRequest&) {
       FakeResponse r;
       r.status = status;
       r.headers = headers;
       r.body = body;
       return r;
     });
}

void HttpsFake::redirect(std::string where, std::string location, int status) {
  respond("GET", std::move(where), status, "", {{"Location", std::move(location)}});
}

std::vector<FakeRequest> HttpsFake::requests() const {
  // Returns a copy made under the lock, so callers can read it while the server keeps recording.
  std::lock_guard lock(impl_->requests_mutex);
  return impl_->requests;
}

std::size_t HttpsFake::count(std::string_view path) const {
  // Counts exact path matches for any method and host; queries are not part of the path.
  std::lock_guard lock(impl_->requests_mutex);
  return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                                [&](const FakeRequest& r) { return r.path == path; }));
}

void HttpsFake::clear_requests() {
  std::lock_guard lock(impl_->requests_mutex);
  impl_->requests.clear();
}

std::string HttpsFake::connect_to(std::string_view host) const {
  return std::string(host) + ":443:127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HttpsFake::connect_to_all() const {
  std::vector<std::string> out;
  for (const auto& host : test_hosts()) out.push_back(connect_to(host));
  return out;
}

}  // namespace kyv::test
