/*
 * Runs a TCP listener on a loopback address with a background thread that accepts one connection
 * at a time, counts it, passes its descriptor to the test's handler and closes it once the handler
 * returns. The constructor binds and listens, reads back the real port, then starts the thread.
 * The destructor sets the stop flag, joins the thread and closes the listener. Handlers move bytes
 * with the static helpers on the descriptor they are given.
 */
#pragma once
// A game server stand-in on the loopback address (127.0.0.1, or ::1): accepts connections one after
// another and hands each to the test's handler, which reads and writes raw bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kyv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class TcpFake {
 public:
  using Handler = std::function<void(int fd)>;

  enum class Loopback { v4, v6 };

  // Listens on `port` (0: any free port); `bound()` is false when that port is taken (or the
  // machine has no such loopback address).
  explicit TcpFake(Handler handler, std::uint16_t port = 0, Loopback loopback = Loopback::v4)
      : handler_(std::move(handler)) {
    const bool v6 = loopback == Loopback::v6;
    // SOCK_CLOEXEC keeps the listener out of any program a test starts with exec.
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sockaddr_storage fits either address family; `len` is set to the size of the one actually
    // filled in.
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (v6) {
      auto& addr = reinterpret_cast<sockaddr_in6&>(storage);
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(port);
      len = sizeof addr;
    } else {
      auto& addr = reinterpret_cast<sockaddr_in&>(storage);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      len = sizeof addr;
    }
    // On failure listener_ becomes -1, so bound() reports false, no thread starts and the
    // destructor closes nothing.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                     : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    // Started last, once listener_ and port_ are set, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~TcpFake() {
    // serve() checks the flag between polls, so the join waits for at most one 50 ms poll plus any
    // handler still running.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  [[nodiscard]] bool bound() const { return listener_ >= 0; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_; }

  // Helpers for handlers.
  static Bytes read_exact(int fd, std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    // Stops early on end of stream or error, and the result is then shorter than n.
    while (got < n) {
      const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  static void send_all(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL makes a peer that has closed give an error here instead of raising SIGPIPE.
      const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (r <= 0) return;
      sent += static_cast<std::size_t>(r);
    }
  }
  // Holds the connection open, reading and dropping, until the client closes it.
  static void wait_for_close(int fd) {
    std::uint8_t sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ soon even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      // The handler runs on this thread, so the next connection is accepted only after it returns.
      handler_(fd);
      ::close(fd);
    }
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace kyv::test
