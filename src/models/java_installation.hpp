#pragma once
// One Java runtime found on the machine (or installed by the launcher), as the page lists it.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kyv::models {

struct JavaInstallation {
  std::string path;          // the executable, as UTF-8 text
  std::string version;       // as the runtime reported it; empty when it named none
  std::uint32_t major = 0;   // 0 when the version could not be read
  std::string architecture;  // "unknown" when the runtime named none
  bool compatible = false;   // ran successfully, has the wanted major version and is 64-bit

  friend bool operator==(const JavaInstallation&, const JavaInstallation&) = default;
};

// {"path","version","major","architecture","compatible"} in this order.
[[nodiscard]] nlohmann::ordered_json serialize_java_installation(const JavaInstallation& java);

}  // namespace kyv::models
