/*
 * Tests the loader installation step. loader_addresses builds the installer and checksum addresses
 * from the configured repository base, and read_installer_checksum takes the first token of the
 * published checksum file. install_neoforge fetches that checksum, downloads the installer only
 * for the digest the configuration pins, and runs it through a fake Java in a narrowed
 * environment. It then checks the version profile and the libraries left in the game folder. The
 * InstallNeoForge fixture serves the repository from an HTTPS fake, builds a new fake Java for
 * each run, and collects progress, the log and the cancel check it shares with every run.
 */
#include "neoforge/neoforge_install.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "downloads/digest.hpp"
#include "downloads/download_errors.hpp"
#include "fake_java.hpp"
#include "https_fake.hpp"
#include "loader_fake.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"
#include "test_error.hpp"

namespace kyv::neoforge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBase = "https://maven.neoforged.net/releases/net/neoforged/neoforge";
constexpr const char* kInstallerUrl =
    "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar";
constexpr const char* kInstallerPath = "/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar";
constexpr const char* kChecksumPath =
    "/releases/net/neoforged/neoforge/21.1.238/neoforge-21.1.238-installer.jar.sha256";
// Bytes served as the installer jar. Their SHA-256 is the digest the fixture pins unless a test
// changes `pinned`.
constexpr const char* kJar = "PK\x03\x04 the official installer";
// A profile with a main class and an empty library list, so the library check after the run has
// nothing to look for.
constexpr const char* kProfile =
    R"({"id":"neoforge-21.1.238","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher","libraries":[]})";

std::string sha256(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(bytes);
  return std::move(state).finish();
}

// The cast through unsigned char keeps bytes above 127 in the range std::toupper accepts.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The built-in configuration with the repository at `base` and the official installer's digest
// pinned.
config::AppConfig config_with_base(std::string base) {
  auto config = config::parse_app_config(config::builtin_config_text()).value();
  config.endpoints.neo_forge_maven_base = std::move(base);
  config.loader_version = "21.1.238";
  config.loader_installer_sha256 = sha256(kJar);
  return config;
}

// Shell lines for the fake java: write `content` as the loader profile into the game folder ($4).
std::string write_profile(std::string_view content) {
  // printf '%s' keeps the JSON from being read as a format. The content sits inside single quotes,
  // so it must contain no single quote.
  return fmt::format(
      "mkdir -p \"$4/versions/neoforge-21.1.238\" && printf '%s' '{}' > "
      "\"$4/versions/neoforge-21.1.238/neoforge-21.1.238.json\"",
      content);
}

TEST(LoaderAddresses, TrailingSlashesOfTheBaseAreDropped) {
  for (const std::string suffix : {"", "/", "///"}) {
    const auto addresses = loader_addresses(config_with_base(std::string(kBase) + suffix));
    EXPECT_EQ(addresses.installer_file_name, "neoforge-21.1.238-installer.jar") << suffix;
    EXPECT_EQ(addresses.installer_url, kInstallerUrl) << suffix;
    EXPECT_EQ(addresses.checksum_url, std::string(kInstallerUrl) + ".sha256") << suffix;
  }
  // The profile lives at versions/<id>/<id>.json, the id being "neoforge-" followed by the loader
  // version.
  EXPECT_EQ(loader_profile_path("/g", "21.1.238"), fs::path("/g/versions/neoforge-21.1.238/neoforge-21.1.238.json"));
}

TEST(InstallerChecksum, FirstTokenMustBeSixtyFourHexDigits) {
  const std::string digest = sha256("x");
  struct Case {
    std::string body;
    std::optional<std::string> token;
  };
  // Leading white space, Unicode spaces included, is skipped and the token ends at white space;
  // upper-case hex is kept as written. A token of 63 or 65 characters, a non-hex digit, or a space
  // splitting it into halves of 32 is refused. A non-space character right after the 64 digits is
  // refused too.
  const std::vector<Case> cases = {
      {digest, digest},
      {digest + "  neoforge-21.1.238-installer.jar\n", digest},
      {"\n\t " + digest + "\n", digest},
      {"\u00a0\u2003" + digest + "\u3000rest", digest},
      {upper(digest), upper(digest)},
      {digest.substr(1), std::nullopt},
      {digest + "a", std::nullopt},
      {"g" + digest.substr(1), std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {digest.substr(0, 32) + " " + digest.substr(32), std::nullopt},
      {digest + "\u00e9", std::nullopt},
      {"\xC0\xA0" + digest, std::nullopt},  // an overlong space is no white space
  };
  for (const auto& c : cases) {
    const auto token = read_installer_checksum(c.body);
    if (c.token) {
      ASSERT_TRUE(token.has_value()) << c.body;
      EXPECT_EQ(*token, *c.token);
    } else {
      ASSERT_FALSE(token.has_value()) << c.body;
      // Every malformed body gives the same error, whatever is wrong with it.
      EXPECT_EQ(token.error(),
                test_error("INVALID_NEOFORGE_CHECKSUM", "Официальный репозиторий вернул некорректную SHA-256"));
    }
  }
}

class InstallNeoForge : public ::testing::Test {
 protected:
  InstallNeoForge() {
    // The game folder and the log exist before each run; log_text reads the log back.
    fs::create_directories(game);
    log = logging::LauncherLog::create(dir / "logs").value();
  }

  // The checksum answers only GET; the jar is served at the installer path, and fake.count reports
  // requests to each.
  void publish(std::string checksum_body, std::string jar = kJar) {
    fake.respond("GET", kChecksumPath, 200, std::move(checksum_body));
    fake.serve(kInstallerPath, std::move(jar));
  }

  Result<void> run(const test::FakeJavaOptions& options, std::chrono::milliseconds timeout = 30s,
                   std::string base = kBase) {
    auto config = config_with_base(std::move(base));
    // The configuration is rebuilt with `pinned` on every run, so a test sets `pinned` before
    // calling run.
    config.loader_installer_sha256 = pinned;
    // A new fake Java in a folder numbered for each run, so java->runs() holds only the latest
    // run.
    java = std::make_unique<test::FakeJava>(dir / ("java" + std::to_string(++java_count)), options);
    LoaderInstall install{.game_folder = game,
                          .java = java->executable(),
                          .environment = environment,
                          .progress = [this](std::uint64_t bytes, std::string_view) { progressed += bytes; },
                          .cancelled = cancelled,
                          .timeout = timeout};
    return install_neoforge(*client.downloader, config, install, *log);
  }

  static test::FakeJavaOptions writing(std::string_view profile = kProfile) {
    // A script that only writes the profile, which is enough to succeed when the profile names no
    // libraries.
    test::FakeJavaOptions options;
    options.script = write_profile(profile);
    return options;
  }

  [[nodiscard]] std::string log_text() const { return test::read_file(log->path()); }

  test::TempDir dir;
  fs::path game = dir / "game";
  test::HttpsFake fake;
  downloads::TestClient client{fake};
  std::shared_ptr<logging::LauncherLog> log;
  std::unique_ptr<test::FakeJava> java;
  int java_count = 0;
  std::uint64_t progressed = 0;
  // The configured digest of the installer jar.
  std::optional<std::string> pinned = sha256(kJar);
  // The launcher's environment.
  platform::Environment environment{{{"PATH", "/usr/bin:/bin"}, {"HOME", "/home/player"}, {"LANG", "ru_RU.UTF-8"}}};
  // The operation's cancel check handed to the step.
  models::CancelCheck cancelled = client.cancel_check();
};

TEST_F(InstallNeoForge, RunsTheVerifiedInstallerAndLogsItsOutput) {
  publish(sha256(kJar) + "  neoforge-21.1.238-installer.jar\n");
  auto options = writing();
  options.stdout_text = "Installing client\nDone";
  // An invalid UTF-8 byte, which the log shows as the replacement character U+FFFD.
  options.stderr_text = "warn: \xff";
  ASSERT_TRUE(run(options).has_value());

  EXPECT_EQ(test::read_file(game / ".launcher/installers/neoforge-21.1.238-installer.jar"), kJar);
  // The jar's bytes are reported once, as they download.
  EXPECT_EQ(progressed, std::string_view(kJar).size());
  // With no launcher_profiles.json present, the step writes this fixed 41-byte JSON.
  EXPECT_EQ(test::read_file(game / "launcher_profiles.json"), R"({"profiles":{},"settings":{},"version":3})");
  EXPECT_EQ(test::read_file(game / "launcher_profiles.json").size(), 41u);

  const auto runs = java->runs();
  ASSERT_EQ(runs.size(), 1u);
  // The game folder is the fourth argument, which is why the scripts write under "$4".
  EXPECT_EQ(runs[0].args,
            (std::vector<std::string>{"-jar", (game / ".launcher/installers/neoforge-21.1.238-installer.jar").string(),
                                      "--install-client", game.string()}));
  EXPECT_EQ(runs[0].cwd, game);
  // Standard output and standard error end up together in one INFO entry.
  EXPECT_NE(log_text().find("[INFO] Installing client\nDone\nwarn: \uFFFD"), std::string::npos) << log_text();
}

TEST_F(InstallNeoForge, SecondRunKeepsTheMatchingJarButRunsTheInstallerAgain) {
  // An upper-case published digest matches the file's lower-case one.
  publish(upper(sha256(kJar)));
  ASSERT_TRUE(run(writing()).has_value());
  ASSERT_TRUE(run(writing()).has_value());
  // The jar kept from the first run matches, so it is downloaded only once, but the checksum is
  // fetched on both runs.
  EXPECT_EQ(fake.count(kInstallerPath), 1u);
  EXPECT_EQ(fake.count(kChecksumPath), 2u);
  // The second run's fake Java was run once, so the installer ran again even though the jar was
  // kept.
  EXPECT_EQ(java->runs().size(), 1u);  // the second run's own fake
  EXPECT_EQ(java_count, 2);
}

TEST_F(InstallNeoForge, ExistingLauncherProfilesIsLeftAsItIs) {
  publish(sha256(kJar));
  // Not JSON, and yet kept: an existing file is not parsed or rewritten.
  test::write_file(game / "launcher_profiles.json", "{not json");
  ASSERT_TRUE(run(writing()).has_value());
  EXPECT_EQ(test::read_file(game / "launcher_profiles.json"), "{not json");
}

TEST_F(InstallNeoForge, ADanglingLinkInPlaceOfLauncherProfilesIsReplacedNotFollowed) {
  publish(sha256(kJar));
  // The link points into a folder outside the game folder that exists: a write through the link
  // would create the file there.
  test::TempDir outside;
  fs::create_directories(outside / "planted");
  // The link points at a file that does not exist, so the game folder has no
  // launcher_profiles.json as far as an existence check through the link can tell.
  fs::create_symlink(outside / "planted" / "launcher_profiles.json", game / "launcher_profiles.json");
  ASSERT_TRUE(run(writing()).has_value());
  EXPECT_FALSE(fs::is_symlink(game / "launcher_profiles.json"));
  EXPECT_EQ(test::read_file(game / "launcher_profiles.json"), R"({"profiles":{},"settings":{},"version":3})");
  // The link is replaced by a regular file, and nothing is created at its target.
  EXPECT_FALSE(fs::exists(outside / "planted" / "launcher_profiles.json"));
}

TEST_F(InstallNeoForge, ChecksumFailuresStopBeforeTheDownload) {
  // A 404 on the checksum is retryable and carries the status line as its detail.
  fake.respond("GET", kChecksumPath, 404, "missing");
  fake.serve(kInstallerPath, kJar);
  auto result = run(writing());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NEOFORGE_CHECKSUM_HTTP");
  EXPECT_EQ(result.error().message, "Не удалось получить официальную checksum NeoForge");
  EXPECT_EQ(result.error().detail, "404 Not Found");
  EXPECT_TRUE(result.error().retryable);

  // A valid digest followed by more than a checksum file ever holds is not read whole.
  for (const std::string& body : {std::string("not-a-digest"), sha256(kJar) + std::string(1024 * 1024, ' ')}) {
    fake.respond("GET", kChecksumPath, 200, body);
    result = run(writing());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "INVALID_NEOFORGE_CHECKSUM");
    EXPECT_FALSE(result.error().retryable);
  }

  // None of the three failures requested the installer or wrote launcher_profiles.json, because
  // the checksum is settled before anything else happens.
  EXPECT_EQ(fake.count(kInstallerPath), 0u);
  EXPECT_FALSE(fs::exists(game / "launcher_profiles.json"));
}

// The installer is another host's code run as the player: only the jar of the digest the
// configuration pins is ever run, whatever the repository publishes or serves. It used to run any
// jar that matched the digest published beside it, on the same host.
TEST_F(InstallNeoForge, OnlyTheJarOfThePinnedDigestIsEverRun) {
  const std::string other_jar = "PK\x03\x04 another installer";
  const struct Case {
    const char* name;
    std::optional<std::string> pin;
    std::string published;
    std::string served;
    const char* code;
  } cases[] = {
      {"another jar published with its digest", sha256(kJar), sha256(other_jar), other_jar,
       "NEOFORGE_CHECKSUM_MISMATCH"},
      {"another jar served under the pinned digest", sha256(kJar), sha256(kJar), other_jar, "HASH_MISMATCH"},
      {"no digest pinned", std::nullopt, sha256(kJar), kJar, "NEOFORGE_INSTALLER_NOT_PINNED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared on each pass, so the unpinned case's empty check sees only its own
    // traffic.
    fake.clear_requests();
    publish(c.published, c.served);
    // run() reads `pinned`, so each case sets the digest to pin here.
    pinned = c.pin;
    const auto result = run(writing());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(java->runs().empty());
    EXPECT_FALSE(fs::exists(game / ".launcher/installers/neoforge-21.1.238-installer.jar"));
    if (!c.pin) {
      EXPECT_TRUE(fake.requests().empty());
    }
  }
  // A jar put in the installers folder is fetched again, never run.
  test::write_file(game / ".launcher/installers/neoforge-21.1.238-installer.jar", other_jar);
  publish(sha256(kJar), kJar);
  pinned = sha256(kJar);
  ASSERT_TRUE(run(writing()).has_value());
  EXPECT_EQ(test::read_file(game / ".launcher/installers/neoforge-21.1.238-installer.jar"), kJar);
}

// The installer gets what a Java program needs and nothing of the launcher's own: with the session
// bus's address, an installer read the stored server session from the keyring.
TEST_F(InstallNeoForge, TheInstallerRunsWithAMinimalEnvironment) {
  publish(sha256(kJar));
  // Only PATH, HOME and LANG are expected to reach the installer from this environment, together
  // with JAVA_HOME set to the fake Java's home.
  environment = platform::Environment({{"PATH", "/usr/bin:/bin"},
                                       {"HOME", "/home/player"},
                                       {"LANG", "ru_RU.UTF-8"},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
                                       {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                       {"KYV_TALMA_GAME_TICKET", "ticket"},
                                       {"DISPLAY", ":0"}});
  ASSERT_TRUE(run(writing()).has_value());
  const auto runs = java->runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& env = runs[0].env;
  EXPECT_EQ(env.at("PATH"), "/usr/bin:/bin");
  EXPECT_EQ(env.at("HOME"), "/home/player");
  EXPECT_EQ(env.at("LANG"), "ru_RU.UTF-8");
  EXPECT_EQ(env.at("JAVA_HOME"), java->home().string());
  for (const auto* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "KYV_TALMA_GAME_TICKET", "DISPLAY"}) {
    EXPECT_FALSE(env.contains(name)) << name;
  }
}

TEST_F(InstallNeoForge, AddressOffTheLoaderRepositoryIsRefused) {
  // The base is on another host, so the step refuses it before sending any request.
  const auto result = run(writing(), 30s, "https://maven.example.org/neoforge");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "HOST_NOT_ALLOWED");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(InstallNeoForge, InstallerFailuresCarryTheExitAndStandardError) {
  publish(sha256(kJar));
  // The detail is "exit Some(code)", or "exit None" when there is no exit code, followed by
  // standard error. Standard output is left out of the detail.
  struct Case {
    std::string name;
    test::FakeJavaOptions options;
    std::string detail;
  };
  test::FakeJavaOptions exit_one;
  exit_one.stdout_text = "not kept";
  exit_one.stderr_text = "boom";
  exit_one.exit_code = 1;
  test::FakeJavaOptions killed;
  killed.stderr_text = "dying\n";
  // Killing its own shell with SIGKILL leaves the process with no exit code.
  killed.script = "kill -9 $$";
  for (const auto& c : {Case{"exit 1", exit_one, "exit Some(1)\nboom"}, Case{"signal", killed, "exit None\ndying\n"}}) {
    const auto result = run(c.options);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, "NEOFORGE_INSTALL_FAILED") << c.name;
    EXPECT_EQ(result.error().message, "Официальный установщик NeoForge завершился с ошибкой");
    EXPECT_EQ(result.error().detail, c.detail) << c.name;
    EXPECT_EQ(result.error().recommendation, "Откройте логи, проверьте Java 21 и повторите установку.");
    EXPECT_TRUE(result.error().retryable);
  }
}

// An installer that prints without end (a broken build, a loop in its logging): only the end of
// each stream is kept, so the launcher's log and the page's error stay small, and what is kept is
// masked like any other log line.
TEST_F(InstallNeoForge, OnlyTheEndOfAnInstallersFloodOfOutputIsLoggedAndShown) {
  publish(sha256(kJar));
  // `mib` MiB of lines carrying a password, then one last line.
  const auto flood = [](int mib, std::string_view last, std::string_view to) {
    return fmt::format("yes 'password=hunter2 installer line' | head -c {} {}; echo '{}' {}\n", mib * 1024 * 1024, to,
                       last, to);
  };
  const struct Case {
    std::string name;
    std::string script;
    int exit_code;
  } cases[] = {
      {"ends well after 512 MiB on each stream",
       write_profile(kProfile) + "\n" + flood(512, "last out", "") + flood(512, "last err", ">&2"), 0},
      {"fails after 64 MiB on standard error", flood(64, "the cause", ">&2"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed so that the size check measures this case's output only.
    fs::remove(log->path());
    test::FakeJavaOptions options;
    options.script = c.script;
    options.exit_code = c.exit_code;
    const auto result = run(options);

    const auto logged = log_text();
    // At most the kept tail of each of the two streams, plus room for headers and markers.
    EXPECT_LT(logged.size(), 2 * kInstallerOutputTail + 4096);
    EXPECT_EQ(logged.find("hunter2"), std::string::npos);
    // A marker in the log stands in for the bytes that were dropped.
    EXPECT_NE(logged.find("earlier bytes left out]"), std::string::npos);
    if (c.exit_code == 0) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_NE(logged.find("[INFO] "), std::string::npos);
      EXPECT_NE(logged.find("last out\n"), std::string::npos);
      EXPECT_NE(logged.find("last err\n"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "NEOFORGE_INSTALL_FAILED");
    const auto detail = result.error().detail.value_or("");
    EXPECT_LT(detail.size(), kInstallerOutputTail + 1024);
    // The detail opens with the exit line and then the bracketed marker for the dropped bytes, and
    // ends with the masked password and the last line.
    EXPECT_TRUE(detail.starts_with("exit Some(1)\n[")) << detail.substr(0, 100);
    EXPECT_TRUE(detail.ends_with("password=<redacted>\nthe cause\n")) << detail.substr(detail.size() - 100);
    EXPECT_EQ(detail.find("hunter2"), std::string::npos);
    EXPECT_NE(logged.find("[WARN] "), std::string::npos) << "a failed run's output is in the log too";
  }
}

TEST_F(InstallNeoForge, TheProfileLeftBehindIsChecked) {
  publish(sha256(kJar));
  struct Case {
    std::string script;
    std::string code;
  };
  // In order: no profile; no libraries; a non-string main class; an array instead of an object;
  // text after the JSON; an empty or option-like main class; another game version; and library
  // paths leaving "libraries", through either the artifact path or the coordinate.
  const std::vector<Case> cases = {
      {"", "NEOFORGE_METADATA_MISSING"},
      {write_profile(R"({"mainClass":"m"})"), "INVALID_NEOFORGE_METADATA"},
      {write_profile(R"({"mainClass":7,"libraries":[]})"), "INVALID_NEOFORGE_METADATA"},
      {write_profile(R"([{"mainClass":"m","libraries":[]}])"), "INVALID_NEOFORGE_METADATA"},
      {write_profile(R"({"mainClass":"m","libraries":[]} trailing)"), "INVALID_JSON"},
      // What the launch could not start: the JVM would read "-jar" as its own option, and a
      // profile of another game version drops the vanilla jar from the class path.
      {write_profile(R"({"mainClass":"","libraries":[]})"), "NEOFORGE_MAIN_CLASS_INVALID"},
      {write_profile(R"({"mainClass":"-jar","libraries":[]})"), "NEOFORGE_MAIN_CLASS_INVALID"},
      {write_profile(R"({"mainClass":"m","inheritsFrom":"1.20.1","libraries":[]})"), "NEOFORGE_PROFILE_MISMATCH"},
      // No retry mends a path out of "libraries": it used to be "not all libraries installed".
      {write_profile(R"({"mainClass":"m","libraries":[{"downloads":{"artifact":{"path":"../../x.jar"}}}]})"),
       "NEOFORGE_LIBRARY_PATH_UNSAFE"},
      {write_profile(R"({"mainClass":"m","libraries":[{"name":"a:b:../../..:x"}]})"), "NEOFORGE_LIBRARY_PATH_UNSAFE"},
  };
  for (const auto& c : cases) {
    // Each case starts without a profile, so a case that writes nothing finds none.
    fs::remove_all(game / "versions");
    test::FakeJavaOptions options;
    options.script = c.script;
    const auto result = run(options);
    ASSERT_FALSE(result.has_value()) << c.script;
    EXPECT_EQ(result.error().code, c.code) << c.script;
  }
  fs::remove_all(game / "versions");
  // Empty options write no profile. The detail carries the OS error for a missing file, and the
  // failure is not retryable.
  test::FakeJavaOptions none;
  const auto missing = run(none);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Установщик NeoForge не создал metadata профиля");
  EXPECT_EQ(missing.error().recommendation, "Повторите установку NeoForge.");
  EXPECT_NE(missing.error().detail.value_or("").find("os error 2"), std::string::npos);
  EXPECT_FALSE(missing.error().retryable);
}

// An installer that ends well has put down the libraries its profile names: one cut off earlier
// left some of them, and a run that then wrote nothing used to be taken for an installation.
TEST_F(InstallNeoForge, TheLibrariesTheProfileNamesAreChecked) {
  publish(sha256(kJar));
  const test::FakeLoader loader;
  // A library's path relative to the game folder, as the error detail and check_loader_files give
  // it.
  const auto path_of = [&](std::size_t i) { return "libraries/" + loader.libraries[i].path; };

  // The profile alone.
  auto result = run(writing(loader.profile().dump()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            test_error("NEOFORGE_LIBRARIES_MISSING", "Установщик NeoForge не установил все библиотеки")
                .with_detail_str(fmt::format("{}, {}, {}, {}", path_of(0), path_of(1), path_of(2), path_of(3)))
                .with_recommendation("Откройте логи и повторите установку NeoForge.")
                .with_retryable(true));
  EXPECT_NE(log_text().find("[INFO] "), std::string::npos) << "the installer's output is in the log";

  test::FakeJavaOptions whole;
  whole.script = loader.installer_script();
  ASSERT_TRUE(run(whole).has_value());

  // One library cut short, one gone, then an installer that writes nothing and ends well.
  test::write_file(game / path_of(1), loader.libraries[1].bytes.substr(0, 10));
  fs::remove(game / path_of(3));
  result = run(test::FakeJavaOptions{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NEOFORGE_LIBRARIES_MISSING");
  EXPECT_EQ(result.error().detail, path_of(1) + ", " + path_of(3));
  const auto config = config_with_base(kBase);
  // With no cache and two files read at once, check_loader_files gives the same two paths.
  EXPECT_EQ(check_loader_files(game, config, nullptr, 2), (std::vector<std::string>{path_of(1), path_of(3)}));

  // The fake installer rewrites every library that is missing or not as published.
  ASSERT_TRUE(run(whole).has_value());
  EXPECT_TRUE(check_loader_files(game, config, nullptr, 2).empty());
  EXPECT_EQ(test::read_file(game / path_of(1)), loader.libraries[1].bytes);
  fs::remove(game / "versions/neoforge-21.1.238/neoforge-21.1.238.json");
  // With the profile gone, the check names the profile itself.
  EXPECT_EQ(check_loader_files(game, config, nullptr, 2),
            std::vector<std::string>{"versions/neoforge-21.1.238/neoforge-21.1.238.json"});
}

// A profile naming 100,000 libraries, none of them there: the error names the first few and the
// count. It used to name every one, about 4 MB of text for the page.
TEST_F(InstallNeoForge, ManyMissingLibrariesAreNamedByTheFirstFewAndTheirCount) {
  publish(sha256(kJar));
  auto profile = nlohmann::json::parse(kProfile);
  // Entries with only a coordinate; the path is made from it, e.g. "org.example:lib0:1" gives
  // libraries/org/example/lib0/1/lib0-1.jar.
  for (int i = 0; i < 100'000; ++i) profile["libraries"].push_back({{"name", fmt::format("org.example:lib{}:1", i)}});
  test::write_file(game / "versions/neoforge-21.1.238/neoforge-21.1.238.json", profile.dump());
  // The profile is already there and the run writes nothing, so only the library check fails.
  const auto result = run(test::FakeJavaOptions{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NEOFORGE_LIBRARIES_MISSING");
  EXPECT_EQ(result.error().detail,
            "libraries/org/example/lib0/1/lib0-1.jar, libraries/org/example/lib1/1/lib1-1.jar, "
            "libraries/org/example/lib2/1/lib2-1.jar, libraries/org/example/lib3/1/lib3-1.jar, "
            "libraries/org/example/lib4/1/lib4-1.jar, … (100000 in all)");
}

bool process_gone(pid_t pid) {
  // When there is no /proc entry, the process has ended and been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The state field comes after the last ')' and a space, because the command name in parentheses
  // may itself hold parentheses.
  const auto close = text.rfind(')');
  // 'Z' is a zombie: ended but not yet reaped, so it counts as gone.
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

// The helper the stand-in installer left running (its pid in "helper.pid") has ended.
void expect_helper_gone(const fs::path& game) {
  const pid_t helper = std::stoi(test::read_file(game / "helper.pid"));
  bool gone = false;
  // Polls up to 100 times, 20 ms apart, giving the helper about two seconds to end.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = process_gone(helper);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "helper " << helper << " still runs";
}

TEST_F(InstallNeoForge, AnInstallerPastItsLimitIsKilledWithEverythingItStarted) {
  publish(sha256(kJar));
  test::FakeJavaOptions slow;
  // A helper of the installer that would write into the game folder later.
  slow.script = "(sleep 30; touch \"$4/late\") & echo $! > \"$4/helper.pid\"";
  // The fake Java then stays busy for 30 seconds, well past the 3-second limit.
  slow.sleep_seconds = 30;
  const auto started = std::chrono::steady_clock::now();
  const auto result = run(slow, 3s);
  // Ending well under 30 seconds shows the installer was killed at its limit rather than waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error(),
      test_error("NEOFORGE_INSTALL_TIMEOUT", "Установка NeoForge заняла слишком много времени").with_retryable(true));

  expect_helper_gone(game);
}

TEST_F(InstallNeoForge, ACancelWhileTheInstallerRunsEndsItWithEverythingItStarted) {
  publish(sha256(kJar));
  test::FakeJavaOptions slow;
  // The pid is written under another name and then moved, so the cancel check below never sees a
  // partly written pid file.
  slow.script =
      "(sleep 30; touch \"$4/late\") & echo $! > \"$4/helper.pid.new\"; mv \"$4/helper.pid.new\" \"$4/helper.pid\"";
  slow.sleep_seconds = 30;
  // The player presses cancel once the installer is under way.
  cancelled = [this] { return fs::exists(game / "helper.pid"); };
  // A 600-second limit, so only the cancel can end this run.
  const auto result = run(slow, 600s);
  ASSERT_FALSE(result.has_value());
  // A cancelled installation fails with the same error as a cancelled download.
  EXPECT_EQ(result.error(), downloads::download_cancelled());

  expect_helper_gone(game);
}

TEST_F(InstallNeoForge, AJavaThatCannotStartIsAnIoError) {
  publish(sha256(kJar));
  // The Java path does not exist, so the process cannot start at all.
  LoaderInstall install{.game_folder = game, .java = dir / "no-such-java", .environment = {}, .progress = {}};
  const auto result = install_neoforge(*client.downloader, config_with_base(kBase), install, *log);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось запустить официальный установщик NeoForge");
}

}  // namespace
}  // namespace kyv::neoforge
