#pragma once
// A plain TCP connection whose every wait ends at a deadline, for the server status exchange.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv::server_status {

using Deadline = std::chrono::steady_clock::time_point;

// SERVER_TIMEOUT "Сервер не ответил вовремя": a wait on the server ran past its deadline.
[[nodiscard]] LauncherError server_timeout();

class TcpConnection {
 public:
  // Resolves the host (an IP address text directly, any other name through the system resolver)
  // and tries each address in turn until one accepts, all before `deadline`. Failures are
  // NETWORK_ERROR "Не удалось подключиться к серверу" (the last attempt's error as detail) or
  // SERVER_TIMEOUT.
  [[nodiscard]] static Result<TcpConnection> connect(const std::string& host, std::uint16_t port, Deadline deadline);

  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // Writes every byte; failures are NETWORK_ERROR "Не удалось <step>" or SERVER_TIMEOUT.
  [[nodiscard]] Result<void> write_all(std::span<const std::uint8_t> bytes, Deadline deadline, std::string_view step);
  // Reads at least one byte; 0 means the server closed the connection.
  [[nodiscard]] Result<std::size_t> read_some(std::span<std::uint8_t> into, Deadline deadline, std::string_view step);

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kyv::server_status
