#pragma once
// Real version files kept beside the tests (see fixtures/SOURCES.md).
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "minecraft/version_metadata.hpp"
#include "temp_dir.hpp"

namespace kyv::launcher::fixtures {

inline std::filesystem::path tests_folder() { return std::filesystem::path(__FILE__).parent_path().parent_path(); }

inline std::string vanilla_text() { return kyv::test::read_file(tests_folder() / "minecraft/fixtures/1.21.1.json"); }
inline std::string profile_text() {
  return kyv::test::read_file(tests_folder() / "launcher/fixtures/neoforge-21.1.x.json");
}

inline minecraft::MinecraftVersion vanilla_version() {
  return minecraft::parse_minecraft_version(vanilla_text()).value();
}
inline nlohmann::json loader_profile() { return nlohmann::json::parse(profile_text()); }

}  // namespace kyv::launcher::fixtures
