/*
 * A non-blocking TCP client whose every wait is bounded by a steady-clock deadline. connect tries
 * a numeric lookup first and otherwise resolves on a detached thread. It then tries each address
 * with a non-blocking connect, waiting with poll. write_all and read_some retry on EINTR and poll
 * on EAGAIN, turning an expired deadline into server_timeout. A TcpConnection owns its descriptor:
 * it closes it when destroyed, and a move hands it over.
 */
#include "server_status/tcp_connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error/error_codes.hpp"

namespace kyv::server_status {
namespace {

constexpr std::string_view kConnectStep = "подключиться к серверу";

std::error_code last_error() { return {errno, std::system_category()}; }

int millis_until(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // Round up so a wait never ends just before its deadline and spins.
  return static_cast<int>(std::clamp<std::int64_t>(left + 1, 0, std::numeric_limits<int>::max()));
}

// Waits until the socket is ready for `events`; false when the deadline passed first.
Result<bool> wait_for(int fd, short events, Deadline deadline, std::string_view step) {
  for (;;) {
    // Checked before every poll, so repeated EINTR or early wake-ups still end at the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis_until(deadline));
    // Any ready report counts, error or hang-up included; the next call on the socket brings out
    // the error.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return fail(error::network_error_io(step, last_error()));
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// One lookup through the system resolver. It cannot be interrupted, so it runs on a thread of
// its own that the caller may stop waiting for; the thread cleans up after itself.
struct Lookup {
  // Shared through a shared_ptr between the caller and the lookup thread, so whichever finishes
  // last frees it, and the found list with it.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  int saved_errno = 0;
  AddrList result;
};

Result<AddrList> resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes this first call fail at once for a name instead of querying a resolver.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // An address text needs no resolver.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) return AddrList(list);

  auto lookup = std::make_shared<Lookup>();
  // AI_ADDRCONFIG leaves out address families the host has no configured address for.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  try {
    // Host, service and hints are captured by value, so the thread does not depend on this frame
    // after a timeout.
    std::thread([lookup, host, service, hints] {
      addrinfo* found = nullptr;
      const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      // errno is saved at once, before locking can change it; it matters only for EAI_SYSTEM.
      const int saved = errno;
      std::lock_guard lock(lookup->mutex);
      lookup->rc = rc;
      lookup->saved_errno = saved;
      lookup->result.reset(found);
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(error::network_error_io(kConnectStep, e.code()));
  }
  std::unique_lock lock(lookup->mutex);
  // On timeout the thread keeps running; its result is freed when it drops the last reference to
  // the Lookup.
  if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) return fail(server_timeout());
  if (lookup->rc != 0) {
    // Only EAI_SYSTEM has a real errno. Other resolver failures are reported as EHOSTUNREACH, with
    // the resolver's own text as detail.
    const std::error_code ec = lookup->rc == EAI_SYSTEM ? std::error_code(lookup->saved_errno, std::system_category())
                                                        : std::error_code(EHOSTUNREACH, std::system_category());
    return fail(error::network_error_io(kConnectStep, ec)
                    .with_detail_str(fmt::format(
                        "failed to lookup address information: {}",
                        lookup->rc == EAI_SYSTEM ? error::system_error_text(ec) : ::gai_strerror(lookup->rc))));
  }
  return std::move(lookup->result);
}

}  // namespace

LauncherError server_timeout() { return listed_error("SERVER_TIMEOUT").with_retryable(true); }

Result<TcpConnection> TcpConnection::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
  auto addresses = resolve(host, port, deadline);
  if (!addresses) return fail(std::move(addresses.error()));
  std::optional<LauncherError> last;
  // Each address is tried in the resolver's order; only the last failure is kept for the error.
  for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
    // SOCK_NONBLOCK makes connect return at once, so the wait can be bounded by the deadline.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = error::network_error_io(kConnectStep, last_error());
      continue;
    }
    // Owning the descriptor here means every `continue` and early return closes it.
    TcpConnection conn(fd);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return conn;
    if (errno != EINPROGRESS) {
      last = error::network_error_io(kConnectStep, last_error());
      continue;
    }
    // A timeout or poll failure ends the whole connect, without trying the remaining addresses.
    auto ready = wait_for(fd, POLLOUT, deadline, kConnectStep);
    if (!ready) return fail(std::move(ready.error()));
    if (!*ready) return fail(server_timeout());
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // After the socket becomes writable, SO_ERROR holds the result of the pending connect; 0 means
    // connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error == 0) return conn;
    last = error::network_error_io(kConnectStep, {so_error, std::system_category()});
  }
  // Reached only when the resolver returned an empty list.
  if (!last) {
    last = error::network_error_io(kConnectStep, std::make_error_code(std::errc::address_not_available))
               .with_detail_str("could not resolve to any address");
  }
  return fail(std::move(*last));
}

// The moved-from object keeps -1, so its destructor closes nothing.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> TcpConnection::write_all(std::span<const std::uint8_t> bytes, Deadline deadline, std::string_view step) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) {
      return fail(error::network_error_io(step, std::make_error_code(std::errc::io_error))
                      .with_detail_str("failed to write whole buffer"));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(error::network_error_io(step, last_error()));
    auto ready = wait_for(fd_, POLLOUT, deadline, step);
    if (!ready) return fail(std::move(ready.error()));
    if (!*ready) return fail(server_timeout());
  }
  return {};
}

Result<std::size_t> TcpConnection::read_some(std::span<std::uint8_t> into, Deadline deadline, std::string_view step) {
  for (;;) {
    const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
    // A return of 0 means the peer closed the connection, or that `into` was empty.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(error::network_error_io(step, last_error()));
    auto ready = wait_for(fd_, POLLIN, deadline, step);
    if (!ready) return fail(std::move(ready.error()));
    if (!*ready) return fail(server_timeout());
  }
}

}  // namespace kyv::server_status
