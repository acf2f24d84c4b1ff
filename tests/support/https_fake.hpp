#pragma once
// An HTTPS server on 127.0.0.1 for tests, serving the test CA's certificate for every real host
// name. Clients reach it under the real names with curl's connect-to map (see connect_to()).
// Routes match on method and path (query excluded), optionally on the host too: a route given
// as "https://host/path" answers only requests for that host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kyv::test {

struct FakeRequest {
  std::string method;
  std::string host;                                 // from the Host header, without port
  std::string path;                                 // without query
  std::string query;                                // raw, without "?"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  int remote_port = 0;  // the client's port: the same for requests over one connection

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Answer "Range: bytes=N-" / "bytes=N-M" with 206 and the slice (416 past the end).
  bool honour_range = false;
  // Announce the whole body, send only this many bytes, then drop the connection.
  std::optional<std::size_t> cut_after;
  // Send the body chunked, without announcing its length.
  bool chunked = false;
  // Send the body in pieces of `piece_size`, waiting `piece_delay` before each.
  std::chrono::milliseconds piece_delay{0};
  std::size_t piece_size = 16 * 1024;
  // Send this many bytes of the body, then nothing for `stall_for` (the connection stays open).
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class HttpsFake {
 public:
  HttpsFake();
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  // A route: `where` is a path ("/a/b") or a full "https://host/path".
  void on(std::string method, std::string where, FakeHandler handler);
  // GET/HEAD of a file's bytes, with Range support.
  void serve(std::string where, std::string bytes);
  // A fixed answer.
  void respond(std::string method, std::string where, int status, std::string body,
               std::vector<std::pair<std::string, std::string>> headers = {});
  void redirect(std::string where, std::string location, int status = 302);

  [[nodiscard]] std::vector<FakeRequest> requests() const;
  [[nodiscard]] std::size_t count(std::string_view path) const;
  void clear_requests();

  [[nodiscard]] int port() const { return port_; }
  // "host:443:127.0.0.1:<port>" for curl's CURLOPT_CONNECT_TO.
  [[nodiscard]] std::string connect_to(std::string_view host) const;
  // One entry per host the test certificate names.
  [[nodiscard]] std::vector<std::string> connect_to_all() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace kyv::test
