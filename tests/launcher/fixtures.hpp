#pragma once
// Real version files kept beside the tests (see fixtures/SOURCES.md).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "minecraft/library_install.hpp"
#include "minecraft/profile_libraries.hpp"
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

// An empty jar: a JVM takes it on its class path without complaint.
inline std::string empty_jar() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// Every library the installation of the two fixtures puts down for this machine (the game
// version's jars and native jars, the loader profile's jars), each an empty jar; answers their
// paths below "libraries".
inline std::vector<std::string> install_libraries(const std::filesystem::path& game) {
  std::vector<std::string> written;
  const auto jobs = minecraft::plan_library_downloads(vanilla_version(), game / "libraries").value();
  for (const auto& job : jobs) {
    kyv::test::write_file(job.destination, empty_jar());
    written.push_back(job.destination.lexically_relative(game / "libraries").string());
  }
  for (const auto& library : minecraft::profile_libraries(loader_profile())) {
    kyv::test::write_file(game / "libraries" / library.path, empty_jar());
    written.push_back(library.path);
  }
  return written;
}

}  // namespace kyv::launcher::fixtures
