#pragma once
// The configuration a launcher under test starts with when it installs the mod loader from a local
// fake of its repository: the built-in one with the fake installer's digest pinned, written as
// "launcher.config.json" in the data folder (the file that replaces the built-in configuration).
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "temp_dir.hpp"

namespace kyv::test {

inline void pin_loader_installer(const std::filesystem::path& data_folder, std::string_view sha256) {
  auto config = nlohmann::ordered_json::parse(config::builtin_config_text());
  config["loaderInstallerSha256"] = std::string(sha256);
  write_file(data_folder / config::kConfigFileName, config.dump(2));
}

}  // namespace kyv::test
