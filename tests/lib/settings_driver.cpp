// A launcher that saves its settings, for the tests that need a process of its own:
//   settings_driver <XDG data home> save <mark file>
//     starts the launcher, writes the mark file, then saves for ever, save n naming the microphone
//     "mic n" (n counting on from what settings.json holds) so the game's files tell which save
//     they come from: for a test that kills it (kill -9) at a random moment. Exit 1 with the error
//     on standard error when a save fails.
//   settings_driver <XDG data home> start
//     only starts the launcher (and its start-up clean-up) and ends.
//   settings_driver <XDG data home> refuse read-only|full
//     the data folder on a drive of its own (a tmpfs in a private mount namespace, made before any
//     thread starts): saves once, puts the player's own content into the game's preference files,
//     turns the drive read-only or fills it, saves again, and prints what the refused save
//     answered and left as JSON ({"skipped": why} where no mount namespace can be made).
// Exit 2 when the launcher does not start.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "lib/settings_commands.hpp"
#include "memory_secret_store.hpp"
#include "own_disk.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

Result<std::shared_ptr<lib::AppState>> start(const std::string& data_home) {
  lib::StartOptions start;
  start.environment = platform::Environment({{"XDG_DATA_HOME", data_home}, {"HOME", data_home}});
  start.java_search = java::JavaSearch{};
  start.secrets = std::make_shared<test::MemorySecretStore>();
  return lib::init_app_state(start);
}

int save_for_ever(lib::AppState& state, const char* mark) {
  auto settings = state.settings.current();
  constexpr std::string_view kPrefix = "mic ";
  unsigned long n = 0;
  if (settings.voice_input_device && settings.voice_input_device->starts_with(kPrefix)) {
    n = std::stoul(settings.voice_input_device->substr(kPrefix.size()));
  }
  std::ofstream(mark) << n;
  for (;;) {
    ++n;
    settings.voice_input_device = std::string(kPrefix) + std::to_string(n);
    settings.transparent_leaves = n % 2 == 1;
    settings.voice_chat_indicator = n % 3 != 0;
    if (auto answer = lib::save_settings_command(state, settings); !answer) {
      std::fprintf(stderr, "save %lu: %s\n", n, answer.error().text().c_str());
      return 1;
    }
  }
}

std::string refused_save(const std::string& data_home, bool read_only) {
  const fs::path data = fs::path(data_home) / "KYV TALMA Launcher";
  fs::create_directories(data);
  const auto run = test::on_own_disk(data, 256 * 1024, [&]() -> std::string {
    auto state = start(data_home);
    if (!state) return "start: " + state.error().message;
    auto before = settings::UserSettings::defaults(fs::path(data_home) / "games" / "shared");
    before.voice_input_device = "USB Mic";
    if (!lib::save_settings_command(**state, before)) return "the first save failed";
    const fs::path config = fs::path(before.game_directory) / "config";
    // The player's own content beside the launcher's options.
    test::write_file(config / "cullleaves.json", "{\n  \"enabled\": false,\n  \"mode\": \"fast\"\n}\n");
    test::write_file(config / "plasmovoice" / "client.toml",
                     "[overlay]\nshow_activation_icon = true\n\n[voice]\ninput_device = \"USB Mic\"\n");
    nlohmann::json out;
    out["leavesBefore"] = test::read_file(config / "cullleaves.json");
    out["voiceBefore"] = test::read_file(config / "plasmovoice" / "client.toml");
    out["settingsBefore"] = test::read_file(data / "settings.json");
    if (read_only) {
      if (!test::remount(data, true)) return "cannot remount";
    } else {
      std::ofstream filler(data / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    auto next = before;
    next.transparent_leaves = true;
    next.voice_chat_indicator = false;
    next.voice_input_device = "Another Mic";
    next.width = 1600;
    const std::size_t logged = (*state)->log->recent().size();
    const auto answer = lib::save_settings_command(**state, next);
    out["code"] = answer ? "none" : answer.error().code;
    out["message"] = answer ? "" : answer.error().message;
    out["memoryIsBefore"] = (*state)->settings.current() == before;
    out["leaves"] = test::read_file(config / "cullleaves.json");
    out["voice"] = test::read_file(config / "plasmovoice" / "client.toml");
    out["settings"] = test::read_file(data / "settings.json");
    const auto lines = (*state)->log->recent();
    out["log"] = std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end());
    out["files"] = nlohmann::json::array();
    for (const auto& entry : fs::directory_iterator(data)) out["files"].push_back(entry.path().filename());
    return out.dump();
  });
  if (!run.mounted) return nlohmann::json{{"skipped", run.answer}}.dump();
  return run.answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: settings_driver <data home> save <mark>|start|refuse read-only|full\n");
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "refuse" && argc > 3) {
    std::cout << refused_save(argv[1], std::string_view(argv[3]) == "read-only") << std::flush;
    return 0;
  }
  auto state = start(argv[1]);
  if (!state) {
    std::fprintf(stderr, "start: %s\n", state.error().text().c_str());
    return 2;
  }
  if (mode == "save" && argc > 3) return save_for_ever(**state, argv[3]);
  return 0;
}
