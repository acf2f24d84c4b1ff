// The diagnostics archive read back byte for byte, and the log folder through a recording opener.
#include "lib/diagnostics_commands.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "diagnostics/archive.hpp"
#include "lib/app_state.hpp"
#include "own_disk.hpp"
#include "processes/child_process.hpp"
#include "security/redact.hpp"
#include "temp_dir.hpp"
#include "test_error.hpp"

namespace kyv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr auto kNow = date::sys_days{date::year{2025} / 3 / 14} + 8h + 15min + 2s + 500ms;

// One central-directory record of a ZIP file, as every ZIP tool reads it.
struct ZipRecord {
  std::string name;
  unsigned method = 0;
  unsigned dos_time = 0;
  unsigned dos_date = 0;
  unsigned mode = 0;  // the Unix mode in the upper half of the external attributes
  std::string content;
};

unsigned le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// The records in central-directory order, each with its content unpacked by libarchive.
std::vector<ZipRecord> read_zip(const fs::path& path) {
  const std::string bytes = read_file(path);
  std::vector<ZipRecord> records;
  EXPECT_GE(bytes.size(), 22u);
  if (bytes.size() < 22) return records;
  const std::size_t end = bytes.size() - 22;
  EXPECT_EQ(le32(bytes, end), 0x06054b50u) << "no end-of-directory record where a ZIP file ends";
  std::size_t at = le32(bytes, end + 16);
  for (unsigned i = 0, n = le16(bytes, end + 10); i < n; ++i) {
    EXPECT_EQ(le32(bytes, at), 0x02014b50u);
    ZipRecord r;
    r.method = le16(bytes, at + 10);
    r.dos_time = le16(bytes, at + 12);
    r.dos_date = le16(bytes, at + 14);
    r.mode = le32(bytes, at + 38) >> 16;
    const unsigned name_len = le16(bytes, at + 28), extra_len = le16(bytes, at + 30),
                   comment_len = le16(bytes, at + 32);
    r.name = bytes.substr(at + 46, name_len);
    records.push_back(r);
    at += 46 + name_len + extra_len + comment_len;
  }
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  std::size_t index = 0;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK && index < records.size()) {
    EXPECT_EQ(archive_entry_pathname(entry), records[index].name);
    char buffer[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) records[index].content.append(buffer, n);
    EXPECT_EQ(n, 0) << archive_error_string(a);
    ++index;
  }
  EXPECT_EQ(index, records.size());
  archive_read_free(a);
  return records;
}

std::vector<std::string> names_of(const std::vector<ZipRecord>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.name);
  return names;
}

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    StartOptions options;
    options.environment = platform::Environment({{"XDG_DATA_HOME", (tmp / "data").string()}});
    options.clocks.system = [] { return system_clock::time_point(kNow); };
    state = init_app_state(options).value();
    game = game_directory(*state);
  }

  nlohmann::json export_ok() {
    auto answer = export_diagnostics_command(*state);
    EXPECT_TRUE(answer.has_value()) << answer.error().message << " " << answer.error().detail.value_or("");
    return answer ? nlohmann::json::parse(answer->dump()) : nlohmann::json();
  }
  LauncherError export_error() {
    auto answer = export_diagnostics_command(*state);
    EXPECT_FALSE(answer.has_value());
    return answer ? LauncherError() : answer.error();
  }

  fs::path archive() const { return state->data_dir / "diagnostics" / "kyv-talma-diagnostics-20250314T081502Z.zip"; }
  fs::path launcher_log() const { return state->data_dir / "logs" / "launcher.log"; }
  fs::path game_log() const { return game / "logs" / "latest.log"; }
  fs::path settings_file() const { return state->data_dir / "settings.json"; }
  fs::path record() const { return game / ".launcher" / "installed-manifest.json"; }

  TempDir tmp;
  std::shared_ptr<AppState> state;
  fs::path game;
};

TEST_F(Diagnostics, EveryPresentSourceInOrderSecretsMaskedAndTheRecordKeptAsItIs) {
  // Secrets that reached the files without passing the log's own masking.
  std::ofstream(launcher_log(), std::ios::app) << "2025-03-14T08:00:00.000Z [INFO] GET /cb?access_token=tok-A1 done\n";
  write_file(game_log(), "[Render thread/INFO]: Bearer tok-B2 sent\n\xff\xfe end\n");
  write_file(settings_file(), R"({"jvmArguments": ["-Dpassword=tok-C3"]})");
  const std::string raw_record = R"({"changeLog": ["password=kept-as-is"]})";
  write_file(record(), raw_record);

  const auto answer = export_ok();
  EXPECT_EQ(answer, nlohmann::json({{"path", archive().string()}, {"size", fs::file_size(archive())}}));
  EXPECT_EQ(answer.begin().key(), "path");

  const auto records = read_zip(archive());
  EXPECT_EQ(names_of(records), (std::vector<std::string>{"logs/launcher.log", "logs/minecraft-latest.log",
                                                         "settings.json", "installed-manifest.json", "system.txt"}));
  for (const auto& r : records) {
    EXPECT_EQ(r.method, 8u) << r.name << " is not deflated";
    EXPECT_EQ(r.dos_date, (0u << 9) | (1u << 5) | 1u) << r.name << ": 1980-01-01";
    EXPECT_EQ(r.dos_time, 0u) << r.name << ": 00:00:00";
    EXPECT_EQ(r.mode, 0100600u) << r.name;
    for (const char* secret : {"tok-A1", "tok-B2", "tok-C3"}) {
      EXPECT_EQ(r.content.find(secret), std::string::npos) << secret << " in " << r.name;
    }
  }
  EXPECT_NE(records[0].content.find("KYV TALMA Launcher 0.3.5 initialized"), std::string::npos);
  EXPECT_NE(records[0].content.find("access_token=<redacted>"), std::string::npos);
  EXPECT_EQ(records[1].content, "[Render thread/INFO]: Bearer <redacted> sent\n\xef\xbf\xbd\xef\xbf\xbd end\n");
  EXPECT_EQ(records[2].content, R"({"jvmArguments": ["-Dpassword=<redacted>"]})");
  EXPECT_EQ(records[3].content, raw_record);
  EXPECT_EQ(records[4].content, "os=linux\narch=x86_64\nlauncher=0.3.5\n");
  // The raw archive never carries a secret either.
  const std::string bytes = read_file(archive());
  for (const char* secret : {"tok-A1", "tok-B2", "tok-C3"}) EXPECT_EQ(bytes.find(secret), std::string::npos);
}

TEST_F(Diagnostics, SourcesThatAreNoRegularFileAreLeftOut) {
  // Before the game ever ran: no game log, no installed record.
  write_file(settings_file(), "{}");
  export_ok();
  EXPECT_EQ(names_of(read_zip(archive())),
            (std::vector<std::string>{"logs/launcher.log", "settings.json", "system.txt"}));

  // Nothing at all: a folder, a FIFO and missing files give only the system description; a broken
  // link is named, as every link is.
  fs::remove(launcher_log());
  fs::remove(settings_file());
  ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0);
  fs::create_directories(game_log());
  fs::create_directories(record().parent_path());
  fs::create_symlink(tmp / "nowhere", record());
  const auto answer = export_ok();
  const auto records = read_zip(answer["path"].get<std::string>());
  EXPECT_EQ(names_of(records), std::vector<std::string>{"system.txt"});
  EXPECT_EQ(records[0].content, diagnostics::system_text() + "skipped=installed-manifest.json: a link, not followed\n");
}

TEST_F(Diagnostics, ALargeGameLogIsMaskedWholeAcrossTheBlocksItIsStreamedIn) {
  // Lines up to just before 1 MiB, then a key whose value is on the next line, astride the first
  // block's end; then a line far longer than a block with a secret in its middle.
  std::string log;
  const std::string filler = "[Render thread/INFO]: chunk loaded\n";
  const std::string key = "accessToken:\n";
  while (log.size() + filler.size() + key.size() <= 1024 * 1024) log += filler;
  log += key + "    tok-D4\n";
  log += std::string(3 * 1024 * 1024, 'z') + " access_token=tok-E5 " + std::string(1024 * 1024, 'q') + "\n";
  log += "[--username, Steve, --accessToken, tok-F6, --uuid, 0f3c]\n";
  write_file(game_log(), log);

  export_ok();
  const auto records = read_zip(archive());
  ASSERT_EQ(records.size(), 3u);
  const auto& game = records[1].content;
  EXPECT_EQ(records[1].name, "logs/minecraft-latest.log");
  for (const char* secret : {"tok-D4", "tok-E5", "tok-F6"}) EXPECT_EQ(game.find(secret), std::string::npos) << secret;
  EXPECT_NE(game.find(key + "    <redacted>\n"), std::string::npos);
  EXPECT_NE(game.find("--accessToken, <redacted>, --uuid"), std::string::npos);
  EXPECT_EQ(game.size(), log.size() - 3 * std::string("tok-D4").size() + 3 * std::string("<redacted>").size());
}

TEST_F(Diagnostics, PasswordChangesCodePageTextAndSecretsOnTheNextLineAreMasked) {
  write_file(game_log(),
             "[Server thread/INFO]: Steve issued server command: /changepassword oldPw1 n3wSekretPw\n"
             // "[CHAT] Ваш пароль: ..." and a value in cp1251, as a Russian Windows system writes them.
             "[Render thread/INFO]: [CHAT] \xc2\xe0\xf8 \xef\xe0\xf0\xee\xeb\xfc: tok-G7\n"
             "password=tok\xf0H8\n"
             "Authorization: Bearer\n  tok-I9\n"
             "<password\n  type=\"plain\">tok-J0</password>\n");
  export_ok();
  const auto records = read_zip(archive());
  ASSERT_EQ(records.size(), 3u);
  const auto& game = records[1].content;
  for (const char* secret : {"oldPw1", "n3wSekretPw", "tok-G7", "H8", "tok-I9", "tok-J0"}) {
    EXPECT_EQ(game.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(game.find("issued server command: /changepassword <redacted>\n"), std::string::npos);
  EXPECT_NE(game.find("<password\n  type=\"plain\"><redacted></password>"), std::string::npos);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (auto feed = text.find('\n'); feed != std::string::npos; feed = text.find('\n', at)) {
    lines.push_back(text.substr(at, feed - at));
    at = feed + 1;
  }
  lines.push_back(text.substr(at));
  return lines;
}

// A game log of ordinary lines around `special` ones (a line or a few), each given with its masked form.
struct GameLog {
  std::string text;
  std::string masked;
};
GameLog game_log_around(const std::vector<std::pair<std::string, std::string>>& special, std::size_t bytes) {
  const std::vector<std::string> plain = {
      "[12:00:01] [Render thread/INFO] [minecraft/ChatComponent]: [CHAT] <Alex> hi, who is going mining?",
      "[12:00:02] [Server thread/INFO] [minecraft/MinecraftServer]: Steve joined the game",
      "\tat net.minecraft.client.renderer.RenderType.draw(RenderType.java:1094) ~[client-1.21.1.jar%23186!/:?]",
  };
  GameLog log;
  std::size_t next = 0;
  for (std::size_t i = 0; log.text.size() < bytes; ++i) {
    if (i % 997 == 500 && next < special.size()) {
      log.text += special[next].first + "\n";
      log.masked += special[next].second + "\n";
      ++next;
      continue;
    }
    log.text += plain[i % plain.size()] + "\n";
    log.masked += plain[i % plain.size()] + "\n";
  }
  return log;
}

// Chat lines any player can be sent, on which the masking library once failed and took the whole
// text with it: the archive keeps every other line of the game's log, and masks what it holds.
TEST_F(Diagnostics, AHostileChatLineKeepsEveryOtherLineOfTheGameLog) {
  const std::string plus(2900, '+');
  std::string spaces;
  for (int i = 0; i < 1362; ++i) spaces += "%20";
  std::string attributes;
  for (int i = 0; i < 373; ++i) attributes += " a=1";
  const auto log = game_log_around(
      {
          {"[12:00:05] [Render thread/INFO]: [CHAT] <Griefer> token" + plus + "%3A",
           "[12:00:05] [Render thread/INFO]: [CHAT] <Griefer> token" + plus + "%3A"},
          {"[12:00:06] [Render thread/INFO]: [CHAT] <Griefer> token" + spaces + "%3Atok-K1",
           "[12:00:06] [Render thread/INFO]: [CHAT] <Griefer> token" + spaces + "%3A<redacted>"},
          {"[12:00:07] [Render thread/INFO]: [CHAT] <Griefer> cfg <password\n" + attributes + ">tok-L2</password>",
           "[12:00:07] [Render thread/INFO]: [CHAT] <Griefer> cfg <password\n" + attributes + "><redacted></password>"},
          {"[12:00:08] [main/INFO]: password=tok-M3", "[12:00:08] [main/INFO]: password=<redacted>"},
      },
      600 * 1024);
  write_file(game_log(), log.text);
  export_ok();
  const auto records = read_zip(archive());
  ASSERT_EQ(records.size(), 3u);
  const auto got = lines_of(records[1].content);
  const auto want = lines_of(log.masked);
  ASSERT_EQ(got.size(), want.size()) << records[1].content.substr(0, 200);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && ++differing <= 3) ADD_FAILURE() << "line " << i << ": " << got[i].substr(0, 200);
  }
  EXPECT_EQ(differing, 0u);
}

// Should the library fail on a line all the same, that line alone is lost, and the launcher's log
// says so once.
TEST_F(Diagnostics, ALineTheMaskingLibraryFailsOnIsLostAloneWithOneWarning) {
  // The library is made to fail on lines holding a marker, far from their end (which is judged on
  // its own for a key awaiting the next line).
  const std::string far(80, '+');
  const auto log = game_log_around(
      {
          {"[12:00:05] [Render thread/INFO]: [CHAT] LIBRARY-FAILS-HERE " + far + " tok-N1", "<redacted>"},
          {"[12:00:06] [main/INFO]: password=tok-O2", "[12:00:06] [main/INFO]: password=<redacted>"},
          {"[12:00:07] [Render thread/INFO]: [CHAT] LIBRARY-FAILS-HERE " + far + " again", "<redacted>"},
      },
      600 * 1024);
  write_file(game_log(), log.text);
  {
    const security::ScopedMatchFailure failure("LIBRARY-FAILS-HERE");
    export_ok();
  }
  const auto records = read_zip(archive());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[1].content == log.masked);
  std::vector<std::string> warnings;
  for (const auto& line : state->log->recent()) {
    if (line.find("[WARN]") != std::string::npos) warnings.push_back(line.substr(line.find("[WARN]")));
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"[WARN] Masking failed on 2 lines of logs/minecraft-latest.log: "
                                               "each is archived as <redacted>"});
}

TEST_F(Diagnostics, FailuresNameTheirStep) {
  // The archives' folder is a file.
  write_file(state->data_dir / "diagnostics", "x");
  const auto error = export_error();
  EXPECT_EQ(error.code, "IO_ERROR");
  EXPECT_EQ(error.message, "Не удалось создать папку диагностики");
}

// A full data disk, either full from the start (the archive's last write fails) or filled while
// a large log is packed: the answer names the system's cause, and no broken archive stays.
TEST_F(Diagnostics, OnAFullDiskNoBrokenArchiveStaysAndTheCauseIsNamed) {
  struct Case {
    const char* name;
    bool full_from_the_start;
    std::size_t game_log_bytes;
    const char* code;
    const char* detail;
  } cases[] = {
      {"full from the start", true, 0, "DIAGNOSTICS_ZIP", "Write error: No space left on device (os error 28)"},
      {"filled by a large log", false, 1024 * 1024, "IO_ERROR", "No space left on device (os error 28)"},
  };
  const auto folder = state->data_dir / "diagnostics";
  fs::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log(c.game_log_bytes, '\0');
    std::mt19937 random(7);
    for (auto& byte : log) byte = static_cast<char>('!' + random() % 90);
    write_file(game_log(), log);
    const auto run = test::on_own_disk(folder, 64 * 1024, [&] {
      if (c.full_from_the_start) {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
      }
      auto answer = export_diagnostics_command(*state);
      nlohmann::json out;
      out["code"] = answer ? "none" : answer.error().code;
      out["detail"] = answer ? "" : answer.error().detail.value_or("");
      out["files"] = nlohmann::json::array();
      for (const auto& entry : fs::directory_iterator(folder)) out["files"].push_back(entry.path().filename());
      return out.dump();
    });
    if (!run.mounted) GTEST_SKIP() << "no mount namespace here: " << run.answer;
    const auto out = nlohmann::json::parse(run.answer, nullptr, false);
    ASSERT_TRUE(out.is_object()) << run.answer;
    EXPECT_EQ(out["code"], c.code);
    EXPECT_EQ(out["detail"], c.detail);
    EXPECT_EQ(out["files"], c.full_from_the_start ? nlohmann::json({"filler"}) : nlohmann::json::array());
  }
}

TEST_F(Diagnostics, ExportsInTheSameSecondRunOneAtATimeEachToAWholeArchiveOfItsOwn) {
  // The log is swapped between two versions that pack to archives of very different sizes, so
  // exports started together write different bytes to their one shared file name.
  std::string plain, varied;
  for (int i = 0; plain.size() < 2 * 1024 * 1024; ++i) {
    plain += "the same line again\n";
    varied += "line " + std::to_string(static_cast<std::uint64_t>(i) * 2654435761u % 1000003u) + " of the log\n";
  }
  const auto swap_in = [this](const std::string& text) {
    write_file(launcher_log().string() + ".next", text);
    fs::rename(launcher_log().string() + ".next", launcher_log());
  };
  swap_in(plain);
  // Stopped and joined however the test ends.
  std::jthread writer([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      swap_in(plain);
      swap_in(varied);
    }
  });
  // Races are caught by chance: a few rounds make a missed one unlikely.
  constexpr int kRounds = 5;
  constexpr int kExports = 6;
  std::set<std::string> paths;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(kExports);
    std::vector<std::future<CommandAnswer>> answers;
    for (int i = 0; i < kExports; ++i) {
      answers.push_back(std::async(std::launch::async, [&] {
        start.arrive_and_wait();
        return export_diagnostics_command(*state);
      }));
    }
    for (auto& a : answers) {
      auto answer = a.get();
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      const std::string path = (*answer)["path"];
      EXPECT_TRUE(paths.insert(path).second) << "two exports answered " << path;
      const auto records = read_zip(path);
      ASSERT_EQ(names_of(records), (std::vector<std::string>{"logs/launcher.log", "system.txt"}));
      EXPECT_TRUE(records[0].content == plain || records[0].content == varied) << "a mixture of two archives";
    }
  }
  // The first took the second's own name; the others theirs after it.
  EXPECT_TRUE(paths.contains(archive().string()));
  EXPECT_TRUE(
      paths.contains((state->data_dir / "diagnostics" / "kyv-talma-diagnostics-20250314T081502Z-2.zip").string()));
}

// The diagnostics driver, a second launcher on the test's data folder whose clock stands at the
// test's second (so its archive takes the test's archive name), run to its end or killed.
class DiagnosticsDriver {
 public:
  explicit DiagnosticsDriver(const fs::path& data_home, std::vector<std::string> extra = {}) {
    processes::SpawnOptions options;
    options.program = KYV_DIAGNOSTICS_DRIVER;
    options.arguments = {data_home.string(), std::to_string(duration_cast<seconds>(kNow.time_since_epoch()).count())};
    for (auto& argument : extra) options.arguments.push_back(std::move(argument));
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) options.environment[name] = value;
    }
    auto spawned = processes::ChildProcess::spawn(options);
    EXPECT_TRUE(spawned.has_value());
    if (!spawned) return;
    child_.emplace(std::move(*spawned));
    out_ = child_->take_stdout();
    err_ = child_->take_stderr();
  }

  // Its answer once it has ended; none when it failed (the failure is reported).
  std::optional<nlohmann::json> answer() {
    if (!child_) return std::nullopt;
    const std::string out = read_all(out_.get());
    const std::string err = read_all(err_.get());
    const auto status = child_->wait();
    EXPECT_TRUE(status && status->success()) << err;
    if (!status || !status->success()) return std::nullopt;
    return nlohmann::json::parse(out);
  }

  [[nodiscard]] bool ended() {
    if (!child_) return true;
    auto status = child_->try_wait();
    return !status || status->has_value();
  }
  void kill() {
    if (child_) (void)child_->kill();
  }

 private:
  static std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::optional<processes::ChildProcess> child_;
  common::UniqueFd out_;
  common::UniqueFd err_;
};

// Plain lines of a game's log, `bytes` of them, with a password in the middle.
std::string plain_game_log(std::size_t bytes) {
  std::string log;
  for (std::size_t i = 0; log.size() < bytes; ++i) {
    log += i == 1000 ? "[12:00:01] [Server thread/INFO]: password=tok-Q1\n"
                     : fmt::format("[12:00:01] [Render thread/INFO]: chunk {} loaded\n", i);
  }
  return log;
}

std::vector<std::string> warnings_in(const std::string& log) {
  std::vector<std::string> warnings;
  for (const auto& line : lines_of(log)) {
    if (line.find("[WARN] Diagnostics: ") != std::string::npos) warnings.push_back(line.substr(line.find("[WARN]")));
  }
  return warnings;
}

// A game log the launcher cannot read (another user's file, one the game left root-owned): the
// archive holds everything else, and says what it left out and why.
TEST_F(Diagnostics, AGameLogThatCannotBeReadIsLeftOutNamedAndTheRestArchived) {
  write_file(game_log(), "[12:00:01] [main/INFO]: a line nobody may read\n");
  write_file(settings_file(), "{}");
  const std::string raw_record = R"({"packVersion": "1.8.0"})";
  write_file(record(), raw_record);

  DiagnosticsDriver driver(tmp / "data", {"unreadable", game_log().string()});
  const auto answer = driver.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["path"], archive().string());
  const auto records = read_zip(archive());
  ASSERT_EQ(names_of(records),
            (std::vector<std::string>{"logs/launcher.log", "settings.json", "installed-manifest.json", "system.txt"}));
  EXPECT_EQ(records[2].content, raw_record);
  const std::string& system = records[3].content;
  ASSERT_TRUE(system.starts_with(diagnostics::system_text())) << system;
  const std::string named = system.substr(diagnostics::system_text().size());
  EXPECT_TRUE(named.starts_with("skipped=logs/minecraft-latest.log: cannot be read (") && named.ends_with(")\n") &&
              std::count(named.begin(), named.end(), '\n') == 1)
      << named;
  // The launcher's log names the file where it lies.
  const auto warnings = warnings_in(read_file(launcher_log()));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[WARN] Diagnostics: logs/minecraft-latest.log (" + game_log().string() +
                                      ") is left out of the diagnostics archive: cannot be read ("))
      << warnings[0];
}

// A link in a source's place, or in the place of a folder on its way, is not followed: neither a
// file of the player's home nor the launcher's own environment reaches the archive.
TEST_F(Diagnostics, LinksInASourcesPlaceAreNotFollowedButNamed) {
  write_file(tmp / "home" / "notes.txt", "a file of the player's home\n");
  write_file(tmp / "elsewhere" / "installed-manifest.json", R"({"packVersion": "9.9.9"})");
  write_file(tmp / "elsewhere" / "latest.log", "a log elsewhere\n");
  fs::create_directories(game_log().parent_path());
  fs::create_symlink(tmp / "home" / "notes.txt", game_log());
  fs::create_symlink("/proc/self/environ", settings_file());
  fs::create_directory_symlink(tmp / "elsewhere", record().parent_path());

  const auto first = export_ok();
  auto records = read_zip(first["path"].get<std::string>());
  EXPECT_EQ(names_of(records), (std::vector<std::string>{"logs/launcher.log", "system.txt"}));
  EXPECT_EQ(records[1].content, diagnostics::system_text() +
                                    "skipped=logs/minecraft-latest.log: a link, not followed\n"
                                    "skipped=settings.json: a link, not followed\n"
                                    "skipped=installed-manifest.json: a link, not followed\n");
  for (const auto& r : records) {
    EXPECT_EQ(r.content.find("the player's home"), std::string::npos) << r.name;
    EXPECT_EQ(r.content.find("XDG_DATA_HOME"), std::string::npos) << r.name;
  }
  EXPECT_EQ(warnings_in(read_file(launcher_log())).size(), 3u);

  // The game's logs folder a link to a folder holding a latest.log.
  fs::remove_all(game_log().parent_path());
  fs::create_directory_symlink(tmp / "elsewhere", game_log().parent_path());
  fs::remove(settings_file());
  const auto second = export_ok();
  records = read_zip(second["path"].get<std::string>());
  EXPECT_EQ(names_of(records), (std::vector<std::string>{"logs/launcher.log", "system.txt"}));
  EXPECT_EQ(records[1].content, diagnostics::system_text() +
                                    "skipped=logs/minecraft-latest.log: a link, not followed\n"
                                    "skipped=installed-manifest.json: a link, not followed\n");
}

// A game log of 2 GiB (a hole, then the game's last lines): its last part is archived, from its
// first whole line on, and the entry and "system.txt" say where it was cut.
TEST_F(Diagnostics, AHugeLogKeepsItsLastPartFromAWholeLineAndSaysWhereItWasCut) {
  const std::string last_lines =
      "\n[12:00:01] [Server thread/INFO]: password=tok-R1\n[12:00:02] [Render thread/INFO]: the last line\n";
  fs::create_directories(game_log().parent_path());
  { std::ofstream created(game_log()); }
  fs::resize_file(game_log(), std::uint64_t{2} * 1024 * 1024 * 1024);
  std::ofstream(game_log(), std::ios::app | std::ios::binary) << last_lines;
  const auto size = fs::file_size(game_log());
  const auto kept = diagnostics::kLargestEntryBytes;

  const auto answer = export_ok();
  const auto records = read_zip(answer["path"].get<std::string>());
  ASSERT_EQ(names_of(records),
            (std::vector<std::string>{"logs/launcher.log", "logs/minecraft-latest.log", "system.txt"}));
  EXPECT_EQ(records[1].content,
            fmt::format("[The first {} bytes of this file are left out: the last {} of {} bytes archived]\n",
                        size - kept, kept, size) +
                "<redacted>\n[12:00:01] [Server thread/INFO]: password=<redacted>\n"
                "[12:00:02] [Render thread/INFO]: the last line\n");
  EXPECT_EQ(
      records[2].content,
      diagnostics::system_text() + fmt::format("cut=logs/minecraft-latest.log: the last {} of {} bytes\n", kept, size));
  const auto warnings = warnings_in(read_file(launcher_log()));
  EXPECT_EQ(warnings, std::vector<std::string>{fmt::format(
                          "[WARN] Diagnostics: logs/minecraft-latest.log is large: the last {} of {} bytes archived",
                          kept, size)});
}

// Every file of the diagnostics folder.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A launcher killed (kill -9) while it writes an archive leaves nothing under an archive's name;
// what it left goes at the next start, while an archive another launcher still writes stays.
TEST_F(Diagnostics, AnExportKilledHalfWayLeavesNoArchiveAndTheNextStartRemovesWhatItLeft) {
  write_file(game_log(), plain_game_log(48 * 1024 * 1024));
  const auto folder = state->data_dir / "diagnostics";
  DiagnosticsDriver driver(tmp / "data");
  // Killed once the archive has begun on the disk.
  const auto deadline = steady_clock::now() + 120s;
  const auto begun = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && it->file_size(ec) > 0) return true;
    }
    return false;
  };
  while (!begun() && !driver.ended() && steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(driver.ended()) << "the export ended before it could be cut off";
  ASSERT_TRUE(begun()) << "no archive was begun";
  driver.kill();

  auto left = files_in(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("kyv-talma-diagnostics-20250314T081502Z.zip.") && left[0].ends_with(".part"))
      << left[0];

  // Another launcher's export, still under way: its file is locked.
  const auto other = folder / "kyv-talma-diagnostics-20250314T081502Z.zip.00000000000000aa.part";
  write_file(other, "PK");
  const common::UniqueFd held(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  StartOptions options;
  options.environment = platform::Environment({{"XDG_DATA_HOME", (tmp / "data").string()}});
  ASSERT_TRUE(init_app_state(options).has_value());
  EXPECT_EQ(files_in(folder), std::vector<std::string>{other.filename().string()});
}

// Two launchers on one data folder exporting in the same second: two whole archives, neither
// written over the other.
TEST_F(Diagnostics, TwoLaunchersExportingInTheSameSecondGiveTwoWholeArchives) {
  const std::string log = plain_game_log(8 * 1024 * 1024);
  write_file(game_log(), log);
  DiagnosticsDriver first(tmp / "data");
  DiagnosticsDriver second(tmp / "data");
  const auto a = first.answer();
  const auto b = second.answer();
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["path"], (*b)["path"]);
  for (const auto& answer : {*a, *b}) {
    const std::string path = answer["path"];
    EXPECT_EQ(answer["size"], fs::file_size(path));
    const auto records = read_zip(path);
    ASSERT_EQ(names_of(records),
              (std::vector<std::string>{"logs/launcher.log", "logs/minecraft-latest.log", "system.txt"}))
        << path;
    EXPECT_EQ(records[1].content.size(), log.size() - std::string("tok-Q1").size() + std::string("<redacted>").size());
  }
}

TEST_F(Diagnostics, OpenLogsHandsTheLogFolderToTheOpener) {
  std::vector<fs::path> opened;
  auto recorder = [&opened](const fs::path& folder) -> Result<void> {
    opened.push_back(folder);
    return {};
  };
  EXPECT_EQ(open_logs(*state, recorder), CommandAnswer(nullptr));
  EXPECT_EQ(opened, std::vector<fs::path>{state->data_dir / "logs"});

  auto refusing = [](const fs::path&) -> Result<void> {
    return fail(test_error("OPENER_FAILED", "x").with_detail_str("no handler for inode/directory"));
  };
  const auto answer = open_logs(*state, refusing);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, "OPEN_LOGS_FAILED");
  EXPECT_EQ(answer.error().message, "Не удалось открыть папку логов");
  EXPECT_EQ(answer.error().detail, "no handler for inode/directory");
  EXPECT_FALSE(answer.error().retryable);
}

}  // namespace
}  // namespace kyv::lib
