#include "mods/mod_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "downloads/file_check.hpp"
#include "jars.hpp"
#include "logging/launcher_log.hpp"
#include "manifests/manifest_sources.hpp"
#include "mod_entries.hpp"
#include "mods/mod_list.hpp"
#include "own_disk.hpp"
#include "temp_dir.hpp"

namespace kyv::mods {
namespace {

namespace fs = std::filesystem;
using manifests::ModEntry;
using manifests::ModSide;
using test::pack_mod;
using test::PackMod;
using test::write_mod_jar;

using Clock = std::chrono::system_clock;
// 2026-01-01T12:00:00.123Z
const Clock::time_point kStart =
    date::sys_days{date::year{2026} / 1 / 1} + std::chrono::hours(12) + std::chrono::milliseconds(123);

// Every file under the three folders a command may touch, with the digest of its content: what a
// refusal must leave exactly as it was.
using FolderState = std::map<std::string, std::string>;

class ModCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(mods());
    fs::create_directories(disabled());
    fs::create_directories(backups());
  }

  fs::path game() const { return dir_ / "game"; }
  fs::path mods() const { return game() / "mods"; }
  fs::path disabled() const { return game() / "disabled-mods"; }
  fs::path backups() const { return game() / ".launcher" / "mod-list-backups"; }
  fs::path outside(std::string_view name) const { return dir_ / "outside" / name; }

  ModCommandContext context() {
    return {game(), manifest_, [this] { return kStart + std::chrono::milliseconds(ticks_++); }, nullptr};
  }

  FolderState state() const {
    FolderState files;
    for (const auto& root : {mods(), disabled(), backups()}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto name = fs::relative(e.path(), game()).string();
        files[name] = e.is_regular_file() ? *downloads::hash_file(e.path(), downloads::HashKind::sha256)
                                          : std::string("<not a file>");
      }
    }
    return files;
  }

  std::vector<fs::path> backup_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(backups())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The one backup written by a change: it holds the list as it was before.
  void expect_one_backup_of(const std::vector<ModEntry>& before) const {
    const auto files = backup_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(kyv::test::read_file(files[0]), manifests::serialize_mod_list_pretty(before));
  }

  std::vector<ModEntry> list_now() {
    auto list = scan(game(), manifest_);
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<ModEntry>{};
  }

  fs::path jar_outside(std::string_view file_name, std::string_view toml) {
    fs::create_directories(dir_ / "outside");
    write_mod_jar(outside(file_name), toml);
    return outside(file_name);
  }

  kyv::test::TempDir dir_;
  manifests::ModpackManifest manifest_ = test::manifest_with({});
  int ticks_ = 0;
};

void expect_error(const LauncherError& got, std::string_view code, std::string_view message,
                  std::optional<std::string> detail = std::nullopt) {
  EXPECT_EQ(got.code, code);
  EXPECT_EQ(got.message, message);
  if (detail) {
    EXPECT_EQ(got.detail, detail);
  }
}

// Runs `work` in a process of its own and kills it (kill -9) once `part` holds at least `bytes`:
// a copy cut off in its middle. Answers what `part` held then, or none when the work ended first.
// The calling process must run no other thread.
std::optional<std::uintmax_t> killed_once_part_holds(const fs::path& part, std::uintmax_t bytes,
                                                     const std::function<void()>& work) {
  const pid_t worker = ::fork();
  if (worker == 0) {
    work();
    ::_exit(0);
  }
  std::optional<std::uintmax_t> held;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  for (;;) {
    std::error_code ec;
    const auto size = fs::file_size(part, ec);
    if (!ec && size >= bytes) {
      ::kill(worker, SIGKILL);
      held = size;
      break;
    }
    if (::waitpid(worker, &status, WNOHANG) == worker) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(worker, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ::waitpid(worker, &status, 0);
  return held;
}

// ---- add_user_mod ----------------------------------------------------------------------------

TEST_F(ModCommandsTest, AddRefusalsLeaveTheFoldersAsTheyWere) {
  manifest_ =
      test::manifest_with({pack_mod({"create", "Create"}),
                           pack_mod({"macfix", "Mac fix", ModSide::client, false, true, {test::this_system()}})});
  // The installed version's jar, renamed in the current pack.
  auto installed = manifest_;
  installed.mods[0].file_name = "create-old.jar";
  // A record is read only when it passes the manifest check, which wants each digest.
  for (auto& m : installed.mods) m.sha256 = test::sha256_of(m.id);
  ASSERT_TRUE(manifests::write_installed_manifest(game(), installed).has_value());
  write_mod_jar(disabled() / "mine.jar", test::mod_toml("Mine"));
  write_mod_jar(disabled() / "taken.jar", test::mod_toml("taken"));
  write_mod_jar(mods() / "present.jar", test::mod_toml("present"));
  // An earlier backup stays untouched too.
  kyv::test::write_file(backups() / "mods-20250101T000000.000Z.json", "[]");

  fs::create_directories(dir_ / "outside");
  kyv::test::write_file(outside("notes.jar"), "plain text");
  fs::create_directories(outside("folder.jar"));
  ASSERT_EQ(::mkfifo(outside("pipe.jar").c_str(), 0644), 0);
  test::write_zip(outside("bare.jar"), {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});

  struct Case {
    std::string name;
    std::string path;
    std::string code;
    std::string message;
    std::optional<std::string> detail = std::nullopt;
  };
  const std::string bad_file = "Выберите существующий файл .jar";
  const std::vector<Case> cases = {
      {"wrong extension", jar_outside("mod.zip", test::mod_toml("zipped")).string(), "INVALID_MOD_FILE", bad_file},
      {"no extension", jar_outside("mod", test::mod_toml("bare")).string(), "INVALID_MOD_FILE", bad_file},
      {"missing file", outside("absent.jar").string(), "INVALID_MOD_FILE", bad_file},
      {"a folder", outside("folder.jar").string(), "INVALID_MOD_FILE", bad_file},
      {"a FIFO", outside("pipe.jar").string(), "INVALID_MOD_FILE", bad_file},
      {"a device", "/dev/null", "INVALID_MOD_FILE", bad_file},
      {"not a jar", outside("notes.jar").string(), "INVALID_JAR", "Файл не является корректным ZIP/JAR"},
      {"no metadata", outside("bare.jar").string(), "MISSING_MOD_METADATA", "В JAR не найдена NeoForge metadata"},
      {"id of a pack mod not installed", jar_outside("other.jar", test::mod_toml("CREATE")).string(),
       "DUPLICATE_MOD_ID", "Мод с таким id уже установлен", "CREATE"},
      {"id of a disabled user jar", jar_outside("again.jar", test::mod_toml("mine")).string(), "DUPLICATE_MOD_ID",
       "Мод с таким id уже установлен", "mine"},
      {"file name taken in disabled-mods", jar_outside("taken.jar", test::mod_toml("fresh")).string(),
       "DUPLICATE_MOD_FILE", "Файл с таким именем уже существует", "taken.jar"},
      {"file name taken in mods", jar_outside("present.jar", test::mod_toml("fresh")).string(), "DUPLICATE_MOD_FILE",
       "Файл с таким именем уже существует", "present.jar"},
      // A pack file's name, even for a pack mod not installed or excluded on this system: the jar
      // would pass for the pack's.
      {"name of a pack mod not installed", jar_outside("Create.jar", test::mod_toml("fresh")).string(),
       "DUPLICATE_MOD_FILE", "Файл с таким именем уже существует", "Create.jar"},
      {"name of a pack mod excluded here", jar_outside("macfix.jar", test::mod_toml("fresh")).string(),
       "DUPLICATE_MOD_FILE", "Файл с таким именем уже существует", "macfix.jar"},
      {"name of the installed version's jar", jar_outside("create-old.jar", test::mod_toml("fresh")).string(),
       "DUPLICATE_MOD_FILE", "Файл с таким именем уже существует", "create-old.jar"},
      {"a backslash in the name", jar_outside("back\\slash.jar", test::mod_toml("fresh")).string(), "INVALID_MOD_NAME",
       "Некорректное имя файла"},
      {"a NUL in the name", outside("fresh.jar").string() + std::string(1, '\0') + "x.jar", "INVALID_MOD_NAME",
       "Некорректное имя файла"},
  };
  const FolderState before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = add_user_mod(context(), c.path);
    ASSERT_FALSE(got.has_value()) << "added " << got->file_name;
    expect_error(got.error(), c.code, c.message, c.detail);
    EXPECT_EQ(state(), before);
  }
}

TEST_F(ModCommandsTest, AddCopiesTheJarThroughAPartFile) {
  manifest_ = test::manifest_with({pack_mod({"core"})});
  write_mod_jar(mods() / "core.jar", test::mod_toml("core"));
  const fs::path source = jar_outside("Foo.JAR", test::fixture("elixirum.neoforge.mods.toml"));
  // A temporary file left by an earlier failed attempt is replaced.
  kyv::test::write_file(mods() / "Foo.jar.part", "left over");
  const auto before = list_now();

  const auto got = add_user_mod(context(), source.string());
  ASSERT_TRUE(got.has_value()) << got.error().code << " " << got.error().message;

  EXPECT_EQ(kyv::test::read_file(mods() / "Foo.JAR"), kyv::test::read_file(source));
  EXPECT_FALSE(fs::exists(mods() / "Foo.jar.part"));
  EXPECT_TRUE(fs::exists(source));

  ModEntry want = test::elixirum_row("Foo.JAR", fs::file_size(source));
  want.sha256 = *downloads::hash_file(source, downloads::HashKind::sha256);
  EXPECT_EQ(*got, want);

  // The backup holds the list before the change, under the clock's time.
  expect_one_backup_of(before);
  EXPECT_EQ(backup_files()[0].filename(), "mods-20260101T120000.123Z.json");
}

// An add killed with kill -9 in the middle of its copy leaves only its part file, which the mod
// list never shows; the launcher's next command that holds the game folder removes it.
TEST_F(ModCommandsTest, AnAddKilledInTheMiddleOfItsCopyLeavesAPartFileThatGoesNext) {
  constexpr std::size_t kPayloadBytes = 96 * 1024 * 1024;
  const fs::path source = outside("Big.jar");
  fs::create_directories(source.parent_path());
  test::write_zip(source,
                  {{"META-INF/neoforge.mods.toml", test::mod_toml("big")},
                   {"assets/big/payload.bin", std::string(kPayloadBytes, 'p')}},
                  test::Packing::store);
  const std::string original = kyv::test::read_file(source);
  const auto held = killed_once_part_holds(mods() / "Big.jar.part", kPayloadBytes / 8,
                                           [&] { (void)add_user_mod(context(), source.string()); });
  ASSERT_TRUE(held.has_value()) << "the add was never cut off";
  EXPECT_LT(*held, original.size());
  EXPECT_EQ(test::folder_listing(mods()), std::vector<std::string>{"Big.jar.part"});
  EXPECT_TRUE(list_now().empty());

  EXPECT_EQ(remove_leftover_copies(game()), std::vector<fs::path>{fs::path("mods") / "Big.jar.part"});
  EXPECT_TRUE(test::folder_listing(mods()).empty());
  // The player's file itself is untouched, and adding it again goes through.
  EXPECT_EQ(kyv::test::read_file(source), original);
  ASSERT_TRUE(add_user_mod(context(), source.string()).has_value());
  EXPECT_EQ(test::folder_listing(mods()), std::vector<std::string>{"Big.jar"});
}

TEST_F(ModCommandsTest, AddThatCannotWriteItsBackupLeavesNothingBehind) {
  const fs::path source = jar_outside("mine.jar", test::mod_toml("mine"));
  // A folder where the backup file goes.
  fs::create_directory(backups() / "mods-20260101T120000.123Z.json");
  const FolderState before = state();
  const auto got = add_user_mod(context(), source.string());
  ASSERT_FALSE(got.has_value());
  expect_error(got.error(), "IO_ERROR", "Не удалось создать резервную копию списка модов");
  EXPECT_EQ(state(), before);
}

// ---- set_mod_enabled -------------------------------------------------------------------------

class SetEnabledTest : public ModCommandsTest {
 protected:
  void SetUp() override {
    ModCommandsTest::SetUp();
    const auto toggle = [](std::string id, std::string name, std::vector<std::string> deps = {}) {
      return pack_mod({std::move(id), std::move(name), ModSide::client, false, true, {}, std::move(deps)});
    };
    manifest_ = test::manifest_with({pack_mod({"core", "Core"}), toggle("lib", "Lib"),
                                     toggle("view", "View", {"LIB", "neoforge", "minecraft"}), toggle("base", "Base"),
                                     toggle("ghost", "Ghost"), toggle("clash", "Clash")});
    write_mod_jar(mods() / "core.jar", test::mod_toml("core"));
    write_mod_jar(disabled() / "lib.jar", test::mod_toml("lib"));
    write_mod_jar(disabled() / "view.jar", test::mod_toml("view"));
    write_mod_jar(mods() / "base.jar", test::mod_toml("base"));
    write_mod_jar(mods() / "clash.jar", test::mod_toml("clash"));
    // Two builds under one name: neither may replace the other.
    write_mod_jar(disabled() / "clash.jar", test::mod_toml("clash", "", "description=\"another build\"\n"));
    const std::string needs_base = "[[dependencies.x]]\nmodId=\"BASE\"\n";
    write_mod_jar(mods() / "bravo.jar", test::mod_toml("bravo", "Bravo", needs_base));
    write_mod_jar(mods() / "alpha.jar", test::mod_toml("alpha", "Alpha", needs_base));
    write_mod_jar(disabled() / "off-user.jar", test::mod_toml("offuser", "Off user", needs_base));
  }
};

TEST_F(SetEnabledTest, RefusalsLeaveTheFoldersAsTheyWere) {
  struct Case {
    std::string id;
    bool enabled;
    std::string code;
    std::string message;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"nothing", true, "MOD_NOT_FOUND", "Мод не найден", "nothing"},
      {"core", false, "REQUIRED_MOD", "Обязательный мод нельзя отключить", std::nullopt},
      // Even a request that would change nothing.
      {"CORE", true, "REQUIRED_MOD", "Обязательный мод нельзя отключить", std::nullopt},
      // "LIB" as the dependency list writes it; ids no entry has do not block.
      {"view", true, "MOD_DEPENDENCY_DISABLED", "Сначала включите зависимости мода", "LIB"},
      // Enabled dependents only, in display order.
      {"base", false, "MOD_HAS_ENABLED_DEPENDENTS", "Этот мод нужен другим включённым модификациям", "Alpha, Bravo"},
      {"clash", false, "MOD_FILE_CONFLICT", "Целевой файл мода уже существует", (disabled() / "clash.jar").string()},
      {"ghost", true, "IO_ERROR", "Не удалось изменить состояние мода", std::nullopt},
  };
  const FolderState before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto got = set_mod_enabled(context(), c.id, c.enabled);
    ASSERT_FALSE(got.has_value());
    expect_error(got.error(), c.code, c.message, c.detail);
    EXPECT_EQ(state(), before);
  }
  const auto required = set_mod_enabled(context(), "core", false);
  EXPECT_EQ(required.error().recommendation,
            "Он нужен для подключения к KYV TALMA и будет восстановлен проверкой файлов.");
}

TEST_F(SetEnabledTest, TheCurrentStateAnswersTheListWithoutABackup) {
  const auto before = list_now();
  const auto got = set_mod_enabled(context(), "base", true);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, before);
  EXPECT_TRUE(backup_files().empty());
}

TEST_F(SetEnabledTest, MovesTheJarAndAnswersTheNewList) {
  struct Case {
    std::string id;
    bool enabled;
    fs::path from;
    fs::path to;
  };
  const std::vector<Case> cases = {
      {"LIB", true, disabled() / "lib.jar", mods() / "lib.jar"},
      {"alpha", false, mods() / "alpha.jar", disabled() / "alpha.jar"},
      {"offuser", true, disabled() / "off-user.jar", mods() / "off-user.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    for (const auto& f : backup_files()) fs::remove(f);
    const auto before = list_now();
    const std::string content = kyv::test::read_file(c.from);
    const auto got = set_mod_enabled(context(), c.id, c.enabled);
    ASSERT_TRUE(got.has_value()) << got.error().code;
    EXPECT_FALSE(fs::exists(c.from));
    EXPECT_EQ(kyv::test::read_file(c.to), content);
    EXPECT_EQ(*got, list_now());
    const auto row = std::find_if(got->begin(), got->end(),
                                  [&](const ModEntry& e) { return e.file_name == c.to.filename().string(); });
    ASSERT_NE(row, got->end());
    EXPECT_EQ(row->enabled, c.enabled);
    expect_one_backup_of(before);
  }
}

// Mods that need each other: a jar whose second mod requires its first, two jars that require
// each other, and a pack mod whose manifest names its own id. Each can be switched off and on
// again, one at a time; a mod outside the cycle that needs it still blocks.
TEST_F(ModCommandsTest, ModsThatNeedEachOtherCanBeSwitched) {
  auto self_named = pack_mod({"vista", "Vista", ModSide::client, false, true, {}, {"vista"}});
  manifest_ = test::manifest_with({self_named});
  write_mod_jar(mods() / "vista.jar", test::mod_toml("vista"));
  // Iris with its Oculus stub in one jar; the stub needs Iris.
  write_mod_jar(mods() / "iris.jar",
                test::filled(test::fixture("iris.mods.toml"), {{"${version}", "1.7.2"}}) +
                    "[[dependencies.oculus]]\nmodId=\"iris\"\nmandatory=true\n",
                "META-INF/mods.toml");
  const auto needs = [](std::string_view id) {
    return "[[dependencies.x]]\nmodId=\"" + std::string(id) + "\"\ntype=\"required\"\n";
  };
  write_mod_jar(mods() / "ping.jar", test::mod_toml("ping", "Ping", needs("pong")));
  write_mod_jar(mods() / "pong.jar", test::mod_toml("pong", "Pong", needs("ping")));
  auto log = logging::LauncherLog::create(dir_ / "logs").value();
  auto c = context();
  c.log = log.get();
  const auto switched = [&](std::string_view id, bool enabled) {
    const auto got = set_mod_enabled(c, id, enabled);
    EXPECT_TRUE(got.has_value()) << id << (enabled ? " on: " : " off: ") << got.error().code << " "
                                 << got.error().detail.value_or("");
    return got.has_value();
  };

  for (const std::string id : {"vista", "iris"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(switched(id, false));
    EXPECT_TRUE(fs::exists(disabled() / (id + ".jar")));
    ASSERT_TRUE(switched(id, true));
    EXPECT_TRUE(fs::exists(mods() / (id + ".jar")));
  }
  EXPECT_TRUE(log->recent().empty()) << log->recent().front();

  // A third mod that needs Ping, outside the cycle, holds Ping back.
  write_mod_jar(mods() / "echo.jar", test::mod_toml("echo", "Echo", needs("ping")));
  const auto held = set_mod_enabled(c, "ping", false);
  ASSERT_FALSE(held.has_value());
  expect_error(held.error(), "MOD_HAS_ENABLED_DEPENDENTS", "Этот мод нужен другим включённым модификациям", "Echo");
  ASSERT_TRUE(switched("echo", false));

  ASSERT_TRUE(switched("ping", false));
  ASSERT_TRUE(switched("pong", false));
  ASSERT_TRUE(switched("pong", true));
  ASSERT_TRUE(switched("ping", true));
  const auto lines = log->recent();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[INFO] Mod Ping switched off while Pong, which needs it, stays on: they depend on each "
                          "other"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[INFO] Mod Pong switched on while Ping, which it needs, stays off: they depend on each "
                          "other"),
            std::string::npos)
      << lines[1];
  // Echo still needs Ping, which is on again: Echo can come back.
  ASSERT_TRUE(switched("echo", true));
}

// A jar whole in both folders is what a move across drives cut off between its copy and the
// removal of the original leaves: the next switch finishes the move, whichever way it is asked.
// Other bytes under the same name are two jars, and the switch refuses to replace either.
TEST_F(SetEnabledTest, AJarLeftWholeInBothFoldersIsFinishedByTheNextSwitch) {
  struct Case {
    std::string name;
    std::string id;
    bool enabled;
    std::string file;
    bool same_bytes;
    std::string code;  // empty: the switch goes through
  };
  const std::vector<Case> cases = {
      {"a pack mod switched off", "lib", false, "lib.jar", true, ""},
      {"a pack mod switched on", "lib", true, "lib.jar", true, ""},
      {"the player's jar switched off", "offuser", false, "off-user.jar", true, ""},
      {"the player's jar switched on", "offuser", true, "off-user.jar", true, ""},
      {"two builds of a pack mod", "lib", false, "lib.jar", false, "MOD_FILE_CONFLICT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = disabled() / c.file;
    const fs::path copy = mods() / c.file;
    const std::string content = kyv::test::read_file(original);
    fs::remove(copy);
    if (c.same_bytes) {
      fs::copy_file(original, copy);
    } else {
      write_mod_jar(copy, test::mod_toml(c.id, "", "description=\"another build\"\n"));
    }
    const std::string copy_content = kyv::test::read_file(copy);
    const auto got = set_mod_enabled(context(), c.id, c.enabled);
    if (!c.code.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(kyv::test::read_file(original), content);
      EXPECT_EQ(kyv::test::read_file(copy), copy_content);
      fs::remove(copy);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().code << " " << got.error().detail.value_or("");
    const fs::path kept = c.enabled ? copy : original;
    EXPECT_EQ(kyv::test::read_file(kept), content);
    EXPECT_FALSE(fs::exists(c.enabled ? original : copy));
    const auto rows = std::count_if(got->begin(), got->end(), [&](const ModEntry& e) { return e.file_name == c.file; });
    EXPECT_EQ(rows, 1);
    // Back as the fixture had it.
    if (c.enabled) fs::rename(copy, original);
  }
}

// ---- mods on another drive -------------------------------------------------------------------

// The player keeps "mods" or "disabled-mods" on another drive: the game folder links to a folder
// of a file system of its own (own_disk.hpp), which no rename reaches. The drive is mounted in a
// child process, so the work runs there and answers what it saw.
class AcrossDrivesTest : public ModCommandsTest {
 protected:
  void SetUp() override {
    ModCommandsTest::SetUp();
    manifest_ = test::manifest_with({pack_mod({"view", "View", ModSide::client, false, true})});
  }

  // Makes `folder` ("mods" or "disabled-mods") a link to the drive, and runs `work` with the drive
  // mounted; empty when this process may not mount (the test then skips).
  std::optional<nlohmann::json> on_drive(std::string_view folder, std::size_t bytes,
                                         const std::function<void(nlohmann::json&)>& work) {
    fs::remove_all(game() / folder);
    fs::create_directories(drive());
    fs::create_directory_symlink(drive(), game() / folder);
    const auto run = kyv::test::on_own_disk(drive(), bytes, [&] {
      nlohmann::json out;
      work(out);
      return out.dump();
    });
    fs::remove(game() / folder);
    fs::create_directories(game() / folder);
    if (!run.mounted) {
      skipped_ = run.answer;
      return std::nullopt;
    }
    auto out = nlohmann::json::parse(run.answer, nullptr, false);
    return out.is_object() ? out : nlohmann::json{{"unreadable answer", run.answer}};
  }

  // Read in the child, where a test assertion cannot be reported: none for a missing file.
  static std::optional<std::string> content(const fs::path& path) {
    auto bytes = common::read_regular_file(path);
    return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
  }
  static std::string outcome(const Result<std::vector<ModEntry>>& got) {
    return got ? "done" : got.error().code + ": " + got.error().detail.value_or("");
  }

  fs::path drive() const { return dir_ / "drive"; }
  std::string skipped_;
};

TEST_F(AcrossDrivesTest, AModSwitchesOffAndOnAgainWhicheverFolderIsElsewhere) {
  for (const std::string elsewhere : {"disabled-mods", "mods"}) {
    SCOPED_TRACE(elsewhere + " on another drive");
    const auto out = on_drive(elsewhere, 4 * 1024 * 1024, [this](nlohmann::json& out) {
      write_mod_jar(mods() / "view.jar", test::mod_toml("view"));
      write_mod_jar(disabled() / "mine.jar", test::mod_toml("mine"));
      const std::string view = kyv::test::read_file(mods() / "view.jar");
      const std::string mine = kyv::test::read_file(disabled() / "mine.jar");
      out["view off"] = outcome(set_mod_enabled(context(), "view", false));
      out["mine on"] = outcome(set_mod_enabled(context(), "mine", true));
      out["moved"] = content(disabled() / "view.jar") == view && content(mods() / "mine.jar") == mine;
      out["view on"] = outcome(set_mod_enabled(context(), "view", true));
      out["mine off"] = outcome(set_mod_enabled(context(), "mine", false));
      out["back"] = content(mods() / "view.jar") == view && content(disabled() / "mine.jar") == mine;
      out["mods"] = test::folder_listing(mods());
      out["disabled"] = test::folder_listing(disabled());
    });
    if (!out) GTEST_SKIP() << "no mount namespace here: " << skipped_;
    EXPECT_EQ((*out)["view off"], "done") << *out;
    EXPECT_EQ((*out)["mine on"], "done");
    EXPECT_EQ((*out)["moved"], true);
    EXPECT_EQ((*out)["view on"], "done");
    EXPECT_EQ((*out)["mine off"], "done");
    EXPECT_EQ((*out)["back"], true);
    // Nothing is left beside the jars: no copy, no part file.
    EXPECT_EQ((*out)["mods"], nlohmann::json({"view.jar"}));
    EXPECT_EQ((*out)["disabled"], nlohmann::json({"mine.jar"}));
  }
}

// A kill -9 in the middle of a large jar's copy onto the other drive leaves the jar whole where it
// was, and the next switch moves it.
TEST_F(AcrossDrivesTest, AMoveKilledInTheMiddleOfItsCopyLeavesTheJarWhole) {
  constexpr std::size_t kJarBytes = 96 * 1024 * 1024;
  const auto out = on_drive("disabled-mods", 2 * kJarBytes, [this](nlohmann::json& out) {
    std::string jar(kJarBytes, '\0');
    for (std::size_t i = 0; i < jar.size(); i += 4096) jar[i] = static_cast<char>(i / 4096);
    kyv::test::write_file(mods() / "view.jar", jar);
    const auto held = killed_once_part_holds(disabled() / "view.jar.part", kJarBytes / 8,
                                             [this] { (void)set_mod_enabled(context(), "view", false); });
    if (held) out["copied at the kill"] = *held;
    out["where it was"] = content(mods() / "view.jar") == jar;
    out["where it goes"] = fs::exists(disabled() / "view.jar");
    out["next switch"] = outcome(set_mod_enabled(context(), "view", false));
    out["moved"] = content(disabled() / "view.jar") == jar;
    out["mods"] = test::folder_listing(mods());
    out["disabled"] = test::folder_listing(disabled());
  });
  if (!out) GTEST_SKIP() << "no mount namespace here: " << skipped_;
  ASSERT_TRUE(out->contains("copied at the kill")) << "the move was never cut off: " << *out;
  EXPECT_LT((*out)["copied at the kill"].get<std::size_t>(), kJarBytes);
  EXPECT_EQ((*out)["where it was"], true);
  EXPECT_EQ((*out)["where it goes"], false);
  EXPECT_EQ((*out)["next switch"], "done");
  EXPECT_EQ((*out)["moved"], true);
  EXPECT_EQ((*out)["mods"], nlohmann::json::array());
  EXPECT_EQ((*out)["disabled"], nlohmann::json({"view.jar"}));
}

// ---- delete_user_mod -------------------------------------------------------------------------

TEST_F(SetEnabledTest, DeleteRefusesPackModsAndUnknownIds) {
  // The pack may give any source text, the one shown for the player's own jars included: only a
  // jar the pack does not name is the player's to delete.
  auto labelled = pack_mod({"labelled", "Labelled", ModSide::client, false, true});
  labelled.source = "Пользовательский файл";
  manifest_.mods.push_back(labelled);
  write_mod_jar(mods() / "labelled.jar", test::mod_toml("labelled"));
  const FolderState before = state();
  for (const std::string id : {"core", "lib", "ghost", "labelled"}) {
    SCOPED_TRACE(id);
    const auto got = delete_user_mod(context(), id);
    ASSERT_FALSE(got.has_value());
    expect_error(got.error(), "MANAGED_MOD", "Мод из сборки нельзя удалить");
    EXPECT_EQ(got.error().recommendation, "Необязательные моды можно выключать переключателем.");
    EXPECT_EQ(state(), before);
  }
  const auto unknown = delete_user_mod(context(), "nothing");
  ASSERT_FALSE(unknown.has_value());
  expect_error(unknown.error(), "MOD_NOT_FOUND", "Мод не найден", "nothing");
  EXPECT_EQ(state(), before);
}

TEST_F(SetEnabledTest, DeleteRemovesTheUserJarFromItsFolder) {
  const auto before = list_now();
  const auto got = delete_user_mod(context(), "OFFUSER");
  ASSERT_TRUE(got.has_value()) << got.error().code;
  EXPECT_FALSE(fs::exists(disabled() / "off-user.jar"));
  EXPECT_EQ(*got, list_now());
  EXPECT_EQ(got->size(), before.size() - 1);
  expect_one_backup_of(before);
}

// A jar the player put into "mods" by hand that repeats a required pack mod's id: both rows show
// the duplicate mark, and deleting by that id removes the player's jar, never the pack's.
TEST_F(SetEnabledTest, DeleteTakesThePlayersJarWhenItRepeatsAPackModsId) {
  write_mod_jar(mods() / "my-core.jar", test::mod_toml("Core", "My core"));
  const auto before = list_now();
  const auto marked =
      std::count_if(before.begin(), before.end(), [](const ModEntry& e) { return e.conflict == kDuplicateIdConflict; });
  EXPECT_EQ(marked, 2);

  const auto got = delete_user_mod(context(), "core");
  ASSERT_TRUE(got.has_value()) << got.error().code;
  EXPECT_FALSE(fs::exists(mods() / "my-core.jar"));
  EXPECT_TRUE(fs::exists(mods() / "core.jar"));
  for (const auto& e : *got) EXPECT_EQ(e.conflict, std::nullopt) << e.id;
}

// ---- backups and helpers ---------------------------------------------------------------------

TEST_F(ModCommandsTest, BackupsOfOneMillisecondShareTheirName) {
  const auto first = backup_mod_list(game(), {pack_mod({"a"})}, kStart);
  const auto second = backup_mod_list(game(), {}, kStart + std::chrono::microseconds(900));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->path, second->path);
  EXPECT_TRUE(first->created);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(backup_files(), std::vector<fs::path>{backups() / "mods-20260101T120000.123Z.json"});
  EXPECT_EQ(kyv::test::read_file(first->path), "[]");
}

TEST(ModCommandHelpers, DependencyLookups) {
  auto a = pack_mod({"a", "A"});
  auto b = pack_mod({"b", "B", ModSide::client, false, true, {}, {"Lib"}});
  auto c = pack_mod({"c", "C", ModSide::client, false, true, {}, {"LIB"}});
  c.enabled = false;
  auto lib = pack_mod({"lib", "Lib", ModSide::client, false, true});
  lib.enabled = false;
  const std::vector<ModEntry> list = {a, b, c, lib};
  EXPECT_EQ(enabled_dependents(list, list[3]), std::vector<const ModEntry*>{&list[1]});
  auto d = pack_mod({"d", "D", ModSide::client, false, true, {}, {"LIB", "a", "unknown", "lib", "D"}});
  d.enabled = false;
  EXPECT_EQ(disabled_dependencies(d, list), (std::vector<std::string>{"LIB", "lib"}));
  // A mod that names itself is not its own dependent, nor its own disabled dependency.
  auto e = pack_mod({"e", "E", ModSide::client, false, true, {}, {"E"}});
  const std::vector<ModEntry> self = {e};
  EXPECT_TRUE(enabled_dependents(self, self[0]).empty());
  e.enabled = false;
  EXPECT_TRUE(disabled_dependencies(e, {e}).empty());

  EXPECT_TRUE(has_path_separator("a/b.jar"));
  EXPECT_TRUE(has_path_separator("a\\b.jar"));
  EXPECT_FALSE(has_path_separator("a b.jar"));
  EXPECT_EQ(invalid_mod_name_error(std::nullopt).error().code, "INVALID_MOD_NAME");
  EXPECT_EQ(invalid_mod_name_error("x.jar").value(), "x.jar");
}

}  // namespace
}  // namespace kyv::mods
