#pragma once
// A launcher ready to play, for the window flows that start the game: the server's pack served and
// already installed whole in the game folder, the player's Java named in the settings, and the
// launcher's download client routed to the local fakes.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../java/java_fakes.hpp"
#include "../launcher/fixtures.hpp"
#include "../updater/pack_fixture.hpp"
#include "desktop_process.hpp"
#include "fake_java.hpp"
#include "https_fake.hpp"
#include "kyv/deployment.hpp"
#include "manifests/manifest_sources.hpp"
#include "settings/user_settings.hpp"
#include "test_ca.hpp"

namespace kyv::test {

// Serves the pack of `mods` (id -> the jar's bytes) as the server's, and puts it in `game` as an
// install leaves it (the game's and the loader's version files and libraries too): a launch checks
// it and starts at once.
inline void install_served_pack(HttpsFake& fake, const std::filesystem::path& game,
                                const std::vector<std::pair<std::string, std::string>>& mods) {
  std::vector<manifests::ModEntry> entries;
  for (const auto& [id, bytes] : mods) {
    entries.push_back(pack_mod(id, bytes));
    write_file(game / "mods" / entries.back().file_name, bytes);
  }
  const auto pack = test::pack("1.0.0", std::move(entries));
  fake.serve("https://" + std::string(deployment::server_web_host) + "/launcher/modpack.manifest.json",
             manifests::serialize_manifest_pretty(pack));
  write_file(game / "versions/1.21.1/1.21.1.json", launcher::fixtures::vanilla_text());
  write_file(game / "versions/neoforge-21.1.238/neoforge-21.1.238.json", launcher::fixtures::profile_text());
  launcher::fixtures::install_libraries(game);
  ASSERT_TRUE(manifests::write_installed_manifest(game, pack));
}

// The player's Java 21 in `root`, running `game_script` when it is started as the game (its first
// argument the argument file), and named in the settings of the launcher whose data folder is
// `data_folder`.
inline std::unique_ptr<FakeJava> player_java(const std::filesystem::path& root, const std::string& game_script,
                                             const std::filesystem::path& data_folder,
                                             const std::filesystem::path& game) {
  auto runtime = java::testing::runtime("21.0.5", "amd64");
  runtime.script = "case \"$1\" in @*)\n" + game_script + "\nesac";
  auto java = std::make_unique<FakeJava>(root, runtime);
  auto settings = settings::UserSettings::defaults(game);
  settings.java_path = java->executable().string();
  write_file(data_folder / "settings.json", settings::settings_file_text(settings).value());
  return java;
}

// The variables of a launcher (kFakesProgram) with its home in `root`, whose download client trusts
// the test CA and reaches `fake` under the real host names.
inline std::map<std::string, std::string> fakes_variables(const std::filesystem::path& root, const HttpsFake& fake) {
  std::string routes;
  for (const auto& entry : fake.connect_to_all()) routes += (routes.empty() ? "" : ",") + entry;
  auto vars = private_home(root);
  vars["KYV_E2E_CA_FILE"] = test_pki().ca_file.string();
  vars["KYV_E2E_CONNECT_TO"] = routes;
  return vars;
}

}  // namespace kyv::test
