// Peak memory of the launcher for hostile output: one game line of 100 MiB copied into the log and
// handed out as a snapshot's recent lines, the diagnostics export of a 2 GiB game log, and the mod
// loader's installer printing 512 MiB on each of its streams, and the launch's early-window step
// over a "config/fml.toml" of 64 MiB. Each runs in a fresh process of its own, against the same run
// with an empty line, log, output or file; prints both peaks in MiB, their ratio and the difference.
// Flags: --line-mib N (the game line, default 100), --log-mib N (the game log, default 2048),
// --installer-mib N (each installer stream, default 512), --fml-mib N (fml.toml, default 64).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/unique_fd.hpp"
#include "diagnostics/archive.hpp"
#include "fake_java.hpp"
#include "flags.hpp"
#include "launcher/early_window.hpp"
#include "launcher/game_process.hpp"
#include "logging/launcher_log.hpp"
#include "neoforge/neoforge_install.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kyv;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The game writes one line of `bytes` bytes; the launcher copies its output into the log, then
// builds the recent lines of a snapshot as the page receives them.
int game_line(std::size_t bytes) {
  test::TempDir dir;
  auto log = logging::LauncherLog::create(dir / "logs");
  if (!log) return 1;
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  common::UniqueFd read_end(fds[0]);
  std::thread game([fd = fds[1], bytes] {
    const std::string chunk(kMiB, 'x');
    for (std::size_t left = bytes; left > 0;) {
      const std::size_t n = std::min(left, chunk.size());
      if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    (void)::write(fd, "\n", 1);
    ::close(fd);
  });
  launcher::pump_game_output(std::move(read_end), *log, logging::LogLevel::kGame);
  game.join();
  const auto snapshot = nlohmann::json((*log)->recent()).dump();
  return snapshot.empty() ? 1 : 0;
}

// The diagnostics export of a game log already on disk.
int export_log(const fs::path& game_log, const fs::path& archive) {
  const std::vector<diagnostics::ArchiveEntry> entries = {
      {game_log.parent_path(), game_log.filename(), "logs/minecraft-latest.log", true}};
  return diagnostics::write_archive(archive, entries) ? 0 : 1;
}

// The loader's installer, a stand-in Java that prints `bytes` bytes of lines on each stream, run
// as the install runs it, its output logged.
int installer_output(std::size_t bytes) {
  test::TempDir dir;
  auto log = logging::LauncherLog::create(dir / "logs");
  if (!log) return 1;
  test::FakeJavaOptions options;
  options.script = fmt::format("yes 'installer line' | head -c {0}; yes 'installer line' | head -c {0} >&2", bytes);
  const test::FakeJava java(dir / "jdk", options);
  std::filesystem::create_directories(dir / "game");
  const neoforge::LoaderInstall install{
      .game_folder = dir / "game", .java = java.executable(), .environment = {}, .progress = {}};
  return neoforge::run_loader_installer(install, dir / "installer.jar", **log) ? 0 : 1;
}

// The launch's early-window step in a game folder made beforehand.
int early_window(const fs::path& game) {
  (void)launcher::apply_early_window_setting(game);
  return 0;
}

// A game folder whose "config/fml.toml" holds `bytes` line feeds.
fs::path game_with_fml(const fs::path& game, std::size_t bytes) {
  fs::create_directories(game / "config");
  std::ofstream out(game / "config" / "fml.toml", std::ios::binary);
  const std::string block(kMiB, '\n');
  for (std::size_t left = bytes; left > 0; left -= std::min(left, block.size())) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
  }
  return game;
}

// Lines as a modded game writes them, now and then with a secret for the masking to find.
void write_game_log(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; block.size() < kMiB; ++i) {
    block += fmt::format("[12:00:{:02}] [Render thread/INFO] [net.minecraft.client.Minecraft/]: chunk {} loaded\n",
                         i % 60, i);
    if (i % 500 == 0) block += "[12:00:00] [main/INFO]: [--username, Steve, --accessToken, eyJ0.tok, --uuid, 1]\n";
  }
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
  }
}

// Runs this program again with `arguments` and answers its peak resident memory in MiB.
double peak_of(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = {"/proc/self/exe"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
}

void report(std::string_view what, double peak, std::string_view reference, double reference_peak) {
  std::printf("%-34s peak %8.1f MiB | %-20s %8.1f MiB | ratio %5.2f | extra %8.1f MiB\n", std::string(what).c_str(),
              peak, std::string(reference).c_str(), reference_peak, peak / reference_peak, peak - reference_peak);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run-game-line") == 0) return game_line(std::stoull(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "--run-export") == 0) return export_log(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--run-installer") == 0) return installer_output(std::stoull(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--run-early-window") == 0) return early_window(argv[2]);

  std::size_t line_mib = 100;
  std::size_t log_mib = 2048;
  std::size_t installer_mib = 512;
  std::size_t fml_mib = 64;
  if (!bench::parse_flags(argc, argv, bench::Flag{"--line-mib", &line_mib}, bench::Flag{"--log-mib", &log_mib},
                          bench::Flag{"--installer-mib", &installer_mib}, bench::Flag{"--fml-mib", &fml_mib})) {
    std::fprintf(stderr, "usage: bench_memory [--line-mib N] [--log-mib N] [--installer-mib N] [--fml-mib N]\n");
    return 2;
  }

  const double line = peak_of({"--run-game-line", std::to_string(line_mib * kMiB)});
  const double no_line = peak_of({"--run-game-line", "0"});
  if (line < 0 || no_line < 0) return 1;
  report(fmt::format("game line of {} MiB", line_mib), line, "empty line", no_line);

  test::TempDir dir;
  const auto big = dir / "latest.log";
  const auto empty = dir / "empty.log";
  write_game_log(big, log_mib * kMiB);
  std::ofstream(empty).flush();
  const double exported = peak_of({"--run-export", big.string(), (dir / "big.zip").string()});
  fs::remove(big);
  const double exported_empty = peak_of({"--run-export", empty.string(), (dir / "empty.zip").string()});
  if (exported < 0 || exported_empty < 0) return 1;
  report(fmt::format("export of a {} MiB game log", log_mib), exported, "empty log", exported_empty);

  const double flooded = peak_of({"--run-installer", std::to_string(installer_mib * kMiB)});
  const double quiet = peak_of({"--run-installer", "0"});
  if (flooded < 0 || quiet < 0) return 1;
  report(fmt::format("installer output of 2x{} MiB", installer_mib), flooded, "no output", quiet);

  const double big_toml = peak_of({"--run-early-window", game_with_fml(dir / "big-fml", fml_mib * kMiB).string()});
  const double small_toml = peak_of({"--run-early-window", game_with_fml(dir / "small-fml", 1).string()});
  if (big_toml < 0 || small_toml < 0) return 1;
  report(fmt::format("fml.toml of {} MiB", fml_mib), big_toml, "one line feed", small_toml);
  return 0;
}
