#pragma once
// Progress of the current (or last) long operation, as the page polls it.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kyv::models {

struct InstallState {
  std::string stage;
  std::optional<std::string> current_file;
  std::uint64_t completed_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bytes_per_second = 0;
  std::optional<std::uint64_t> eta_seconds;
  bool active = false;
  bool cancellable = false;

  // The value set once at start-up; never returned to later.
  [[nodiscard]] static InstallState idle();

  friend bool operator==(const InstallState&, const InstallState&) = default;
};

inline constexpr const char* kIdleStage = "Ожидание";

// Compact object, all eight keys always present, absent optionals as null.
[[nodiscard]] nlohmann::ordered_json serialize_install_state(const InstallState& state);

}  // namespace kyv::models
