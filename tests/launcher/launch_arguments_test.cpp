/*
 * Tests how the game's command line is built. launch_variables fills the placeholder map from
 * identity, token, settings, config, game folder, classpath and version. build_launch_arguments
 * then merges the version's and loader profile's arguments, the player's JVM options, crash-file
 * options and connection arguments into one list. Built holds default inputs from fixtures that
 * each test alters before calling run(). Separate tests pin the helpers: rule filtering, splitting
 * into words, the single replacement pass and crash-file options. Expected results assume a Linux
 * x86-64 machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "kyv/deployment.hpp"
#include "launcher/crash_files.hpp"
#include "launcher/launch_arguments.hpp"

namespace kyv::launcher {
namespace {

using Strings = std::vector<std::string>;

// Every expected path (natives, libraries, assets, game directory) is derived from this folder.
const std::filesystem::path kGame = "/games/kyv";

// Loader version 21.1.255 shows up in the golden list as "neoforge-21.1.255" for both --version
// and ignoreList; the address gives the last four arguments.
config::AppConfig test_config() {
  config::AppConfig c;
  c.loader_version = "21.1.255";
  c.server_address = "play.kyv-talma.example:25565";
  return c;
}

// The UUID is given with dashes, and the golden list expects it with them stripped.
LaunchIdentity steve() { return {"Steve", "0a1b2c3d-0000-4e5f-8a9b-0c1d2e3f4a5b", "kyv"}; }

// Fields are public defaults; each test changes the ones it studies, then calls run().
struct Built {
  settings::UserSettings settings = settings::UserSettings::defaults(kGame);
  config::AppConfig config = test_config();
  minecraft::MinecraftVersion version = fixtures::vanilla_version();
  nlohmann::json profile = fixtures::loader_profile();
  std::string classpath = "/games/kyv/libraries/a.jar:/games/kyv/libraries/b.jar";
  std::filesystem::path crashes = "/data/jvm-crashes";

  // Variables are rebuilt from the current fields on every call, so edits made after construction
  // take effect; the token defaults to "0".
  Result<Strings> run(const LaunchIdentity& who = steve(), std::string_view token = "0") const {
    const auto variables = launch_variables(who, token, settings, config, kGame, classpath, version);
    return build_launch_arguments({settings, config, version, profile, "cpw.mods.bootstraplauncher.BootstrapLauncher",
                                   classpath, variables, crashes});
  }
};

TEST(BuildLaunchArguments, RealVanillaAndLoaderFilesGiveTheGoldenCommandLineForThisMachine) {
  const Built b;
  const std::string lib = "/games/kyv/libraries/";
  const Strings expected{
      "-Xms2048M", "-Xmx8192M", "-XX:+UseG1GC", "-XX:+ParallelRefProcEnabled",
      // macOS's -XstartOnFirstThread, the Windows heap-dump option and the 32-bit -Xss1M do not
      // apply on Linux x86-64.
      "-Djava.library.path=/games/kyv/natives", "-Djna.tmpdir=/games/kyv/natives",
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=/games/kyv/natives", "-Dio.netty.native.workdir=/games/kyv/natives",
      "-Dminecraft.launcher.brand=KYV-TALMA-Launcher",
      "-Dminecraft.launcher.version=" + std::string(deployment::product_version), "-cp", b.classpath,
      "-Djava.net.preferIPv6Addresses=system", "-DignoreList=client-extra,neoforge-21.1.255.jar",
      "-DlibraryDirectory=/games/kyv/libraries", "-p",
      lib + "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar:" + lib +
          "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar:" + lib +
          "org/ow2/asm/asm-commons/9.10.1/asm-commons-9.10.1.jar:" + lib +
          "org/ow2/asm/asm-util/9.10.1/asm-util-9.10.1.jar:" + lib +
          "org/ow2/asm/asm-analysis/9.10.1/asm-analysis-9.10.1.jar:" + lib +
          "org/ow2/asm/asm-tree/9.10.1/asm-tree-9.10.1.jar:" + lib + "org/ow2/asm/asm/9.10.1/asm-9.10.1.jar:" + lib +
          "net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar",
      "--add-modules", "ALL-MODULE-PATH", "--add-opens", "java.base/java.util.jar=cpw.mods.securejarhandler",
      "--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler", "--add-exports",
      "java.base/sun.security.util=cpw.mods.securejarhandler", "--add-exports",
      "jdk.naming.dns/com.sun.jndi.dns=java.naming",
      "-Dlog4j.configurationFile=/games/kyv/assets/log_configs/client-1.12.xml",
      // The JVM's crash report holds the whole command line: it goes to the private folder.
      "-XX:ErrorFile=/data/jvm-crashes/hs_err_pid%p.log", "cpw.mods.bootstraplauncher.BootstrapLauncher",
      // Empty client id and xuid are dropped; demo, custom resolution and quick play stay off.
      "--username", "Steve", "--version", "neoforge-21.1.255", "--gameDir", "/games/kyv", "--assetsDir",
      "/games/kyv/assets", "--assetIndex", "17", "--uuid", "0af297827d633611c9ff66c798d3e4ce", "--accessToken", "0",
      "--clientId", "--xuid", "--userType", "legacy", "--versionType", "release", "--fml.neoForgeVersion", "21.1.255",
      "--fml.fmlVersion", "4.0.45", "--fml.mcVersion", "1.21.1", "--fml.neoFormVersion", "20240808.144430",
      "--launchTarget", "forgeclient", "--width", "1280", "--height", "720", "--server", "play.kyv-talma.example",
      "--port", "25565"};
  // The whole list is compared, so both the order and each item matter.
  EXPECT_EQ(b.run().value(), expected);
}

// Player options change the heap, GC, window and identity.
TEST(BuildLaunchArguments, SettingsShapeMemoryWindowAndConnection) {
  Built b;
  b.settings.jvm_arguments = {"-Xmx16G", "-Xms1G", "-XX:+UseZGC", "-Xms", "-xmx2G"};
  b.settings.fullscreen = true;
  b.settings.auto_connect = false;
  b.settings.width = 1920;
  b.settings.height = 1080;
  const auto args = b.run(LaunchIdentity{"Alex", "uuid", "microsoft"}, "ms-token").value();
  // The heap stays at the settings' 2048M/8192M. The player's -Xms and -Xmx items are dropped,
  // even a bare "-Xms", while the differently cased "-xmx2G" is kept. The default G1 pair is
  // replaced by the player's GC option.
  EXPECT_EQ(Strings(args.begin(), args.begin() + 5),
            (Strings{"-Xms2048M", "-Xmx8192M", "-XX:+UseZGC", "-xmx2G", "-Djava.library.path=/games/kyv/natives"}));
  // Fullscreen comes before the size pair, and with auto_connect off there is no --server; the
  // third identity field changes --userType from legacy to msa.
  EXPECT_EQ(Strings(args.end() - 5, args.end()), (Strings{"--fullscreen", "--width", "1920", "--height", "1080"}));
  EXPECT_EQ(std::count(args.begin(), args.end(), "--server"), 0);
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "--userType") + 1), "msa");
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "--accessToken") + 1), "ms-token");
}

// The game connects where the status check looks: the address read the one same way, an IPv6
// literal handed to the game in its brackets.
TEST(BuildLaunchArguments, TheServerIsTheOneTheStatusCheckReads) {
  // The default port is 25555. Blanks around the address are trimmed, and a bracketed IPv6 literal
  // keeps its brackets. In "a:b:25565" the last colon splits off the port and the host is wrapped
  // in brackets.
  const struct {
    const char* address;
    Strings connect;  // the last four arguments
  } cases[] = {
      {"play.example:25565", {"--server", "play.example", "--port", "25565"}},
      {"play.example", {"--server", "play.example", "--port", "25555"}},
      {"  play.example:25565\t", {"--server", "play.example", "--port", "25565"}},
      {"[::1]:38501", {"--server", "[::1]", "--port", "38501"}},
      {"[::1]", {"--server", "[::1]", "--port", "25555"}},
      {"a:b:25565", {"--server", "[a:b]", "--port", "25565"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Built b;
    b.config.server_address = c.address;
    const auto args = b.run().value();
    EXPECT_EQ(Strings(args.end() - 4, args.end()), c.connect);
  }
  // A port the status check cannot read is no port for the game either.
  Built b;
  // A port that is not a number is refused, and the parser's text becomes the error detail.
  b.config.server_address = "play.example:x";
  const auto refused = b.run();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "INVALID_SERVER_PORT");
  EXPECT_EQ(refused.error().detail, "invalid digit found in string");
  // Without auto-connect the address plays no part.
  b.settings.auto_connect = false;
  EXPECT_TRUE(b.run().has_value());
}

// A JVM list without a classpath option gets the -cp pair exactly once; a player "-classpath"
// suppresses it.
TEST(BuildLaunchArguments, ClassPathPairIsAddedOnlyWhenNoJvmItemNamesOne) {
  Built b;
  b.version.arguments->jvm = {nlohmann::json("-Dx=1")};
  b.profile = nlohmann::json::object();
  auto args = b.run().value();
  auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  EXPECT_EQ(*(cp + 1), b.classpath);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-cp"), 1);

  b.settings.jvm_arguments = {"-classpath", "/mine.jar"};
  args = b.run().value();
  EXPECT_EQ(std::count(args.begin(), args.end(), "-cp"), 0);
}

// With no structured arguments, the legacy single string is split into words. The quoted title
// keeps its double space, and the placeholder is replaced after splitting.
TEST(BuildLaunchArguments, LegacyOneTextArgumentsAreSplitIntoWords) {
  Built b;
  b.version.arguments.reset();
  b.version.minecraft_arguments = "--username ${auth_player_name} --title \"My  Game\" --x";
  b.profile = nlohmann::json::object();
  auto args = b.run().value();
  auto main = std::find(args.begin(), args.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_NE(main, args.end());
  EXPECT_EQ(Strings(main + 1, main + 6), (Strings{"--username", "Steve", "--title", "My  Game", "--x"}));
}

// A placeholder with no variable is refused as a non-retryable error, and the detail is the whole
// item as written.
TEST(BuildLaunchArguments, UnresolvedPlaceholderIsRefusedNamingTheItem) {
  Built b;
  b.profile["arguments"]["game"].push_back("--quickPlay=${quickPlayPath}");
  auto result = b.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "UNRESOLVED_LAUNCH_ARGUMENT");
  EXPECT_EQ(result.error().message, "Профиль игры содержит неподдерживаемый аргумент запуска");
  EXPECT_EQ(result.error().detail, "--quickPlay=${quickPlayPath}");
  EXPECT_EQ(result.error().recommendation, "Обновите лаунчер или переустановите игровой профиль.");
  EXPECT_FALSE(result.error().retryable);

  // Without a logging configuration there is no "${path}" either.
  Built c;
  // Without logging data there are no log4j options and no ${path} variable, so an item that uses
  // it is refused too.
  c.version.logging.reset();
  const auto without_logging = c.run().value();
  EXPECT_EQ(std::count_if(without_logging.begin(), without_logging.end(),
                          [](const auto& a) { return a.find("log4j") != a.npos; }),
            0);
  c.profile["arguments"]["jvm"].push_back("-Dlog=${path}");
  EXPECT_EQ(c.run().error().detail, "-Dlog=${path}");
}

// The NUL is shown in the detail as the two characters backslash and 0.
TEST(BuildLaunchArguments, ArgumentHoldingNulIsRefused) {
  Built b;
  b.settings.jvm_arguments = {std::string("-Dx=a\0b", 7)};
  auto result = b.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "UNRESOLVED_LAUNCH_ARGUMENT");
  EXPECT_EQ(result.error().detail, "-Dx=a\\0b");
}

struct ResolveCase {
  const char* name;
  const char* entries;
  Strings expected;
};

class ResolveArgumentValues : public testing::TestWithParam<ResolveCase> {};

// The JSON array is copied into a vector of entries, which is the form resolve_argument_values
// takes.
TEST_P(ResolveArgumentValues, TakesWhatAppliesOnThisMachine) {
  const auto parsed = nlohmann::json::parse(GetParam().entries);
  EXPECT_EQ(resolve_argument_values(std::vector<nlohmann::json>(parsed.begin(), parsed.end())), GetParam().expected);
}

// Entries that are neither strings nor objects are skipped. OS names and the architecture are
// matched against Linux x86-64, and every feature reads as false. Empty or non-list rules allow,
// while an unknown action refuses. A value array keeps only its strings; any other value, or none,
// adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveArgumentValues,
    testing::Values(
        ResolveCase{"PlainStringsAndShapesThatAreNoEntry", R"(["a", 1, true, null, ["b"], {}, "c"])", {"a", "c"}},
        ResolveCase{"OsNames",
                    R"([{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"-XstartOnFirstThread"},
                        {"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"-Dlinux"},
                        {"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dwin"},
                        {"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}],"value":"-DnotMac"}])",
                    {"-Dlinux", "-DnotMac"}},
        ResolveCase{"ArchOfThisMachine",
                    R"([{"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"},
                        {"rules":[{"action":"allow","os":{"arch":"x86_64"}}],"value":"-D64"}])",
                    {"-D64"}},
        ResolveCase{"FeaturesAreAllOff",
                    R"([{"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"},
                        {"rules":[{"action":"allow","features":{"has_custom_resolution":false}}],"value":"--plain"},
                        {"rules":[{"action":"allow","features":{"unknown_feature":true}}],"value":"--unknown"}])",
                    {"--plain"}},
        ResolveCase{"RuleListsThatAllowOrRefuse",
                    R"([{"rules":[],"value":"empty-rules"},
                        {"rules":"not a list","value":"unreadable-rules"},
                        {"rules":[{"action":"deny"}],"value":"other-action"},
                        {"value":"no-rules"}])",
                    {"empty-rules", "unreadable-rules", "no-rules"}},
        ResolveCase{
            "ValueShapes", R"([{"value":["a",1,"b",null]},{"value":5},{"rules":[]},{"value":{"x":"y"}}])", {"a", "b"}}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

// An empty quoted pair adds no word, a backslash stays literal, and a quote inside a word joins it
// to the following text.
TEST(ShellWords, QuotesGroupAndBlanksSeparate) {
  EXPECT_EQ(shell_words(""), Strings{});
  EXPECT_EQ(shell_words(" a\t b  "), (Strings{"a", "b"}));
  EXPECT_EQ(shell_words("--title \"A B\" \"\" c\\d"), (Strings{"--title", "A B", "c\\d"}));
  EXPECT_EQ(shell_words("x\"y z"), (Strings{"xy z"}));
}

// A replaced value is never scanned again, so "${a}" becomes "${b}". In "x${a${b}y" only the inner
// "${b}" is a key. Unknown names and an unclosed "${b" stay as written.
TEST(ReplaceAll, OneLeftToRightPassThatNeverExpandsAValueAgain) {
  const LaunchVariables v{{"${a}", "${b}"}, {"${b}", "B"}, {"${empty}", ""}};
  EXPECT_EQ(replace_all("${a}-${b}", v), "${b}-B");
  EXPECT_EQ(replace_all("x${a${b}y", v), "x${aBy");
  EXPECT_EQ(replace_all("${unknown} ${b}${b}", v), "${unknown} BB");
  EXPECT_EQ(replace_all("${b", v), "${b");
  EXPECT_EQ(replace_all("${empty}", v), "");
  EXPECT_EQ(replace_all("plain", v), "plain");
}

// There are 21 entries when the version has logging and 20 without it, since ${path} is then
// absent. Without the file id the config name becomes log4j2.xml. A path byte that is not valid
// UTF-8 becomes U+FFFD, and every dash is stripped from the UUID.
TEST(LaunchVariables, TwentyEntriesAndPathOnlyWithLogging) {
  Built b;
  auto v = launch_variables(steve(), "0", b.settings, b.config, kGame, "cp", b.version);
  EXPECT_EQ(v.size(), 21u);
  EXPECT_EQ(v.at("${path}"), "/games/kyv/assets/log_configs/client-1.12.xml");
  b.version.logging->client.file.id.reset();
  EXPECT_EQ(launch_variables(steve(), "0", b.settings, b.config, kGame, "cp", b.version).at("${path}"),
            "/games/kyv/assets/log_configs/log4j2.xml");
  b.version.logging.reset();
  v = launch_variables(steve(), "0", b.settings, b.config, std::filesystem::path("/g/\xff"), "cp", b.version);
  EXPECT_EQ(v.size(), 20u);
  EXPECT_EQ(v.at("${game_directory}"), "/g/\uFFFD");
  EXPECT_EQ(v.at("${user_type}"), "legacy");
  EXPECT_EQ(v.at("${launcher_version}"), deployment::product_version);
  EXPECT_EQ(strip_uuid_dashes("-a-b--c-"), "abc");
}

// The heap-dump folder is added only for a "+" heap-dump option, and the player's own HeapDumpPath
// is not passed on. A "%" in the folder is doubled so that the JVM keeps it literal.
TEST(CrashFileArguments, HeapDumpFolderOnlyWhenADumpIsAskedFor) {
  const std::filesystem::path folder = "/data/jvm-crashes";
  const std::string error_file = "-XX:ErrorFile=/data/jvm-crashes/hs_err_pid%p.log";
  EXPECT_EQ(crash_file_arguments(folder, {"-Xmx2G", "-XX:-HeapDumpOnOutOfMemoryError"}), Strings{error_file});
  EXPECT_EQ(crash_file_arguments(folder, {"-XX:+HeapDumpOnOutOfMemoryError", "-XX:HeapDumpPath=/tmp"}),
            (Strings{error_file, "-XX:HeapDumpPath=/data/jvm-crashes"}));
  EXPECT_EQ(crash_file_arguments(folder, {"-XX:+HeapDumpBeforeFullGC", "-XX:+HeapDumpAfterFullGC"}),
            (Strings{error_file, "-XX:HeapDumpPath=/data/jvm-crashes"}));
  // The JVM expands "%" in the crash file's name: the folder's own "%" is doubled.
  EXPECT_EQ(crash_file_arguments("/data/100%p", {}), Strings{"-XX:ErrorFile=/data/100%%p/hs_err_pid%p.log"});
}

// The launcher's crash options follow the player's so that they take effect, and a player "@file"
// argument is dropped.
TEST(BuildLaunchArguments, LauncherCrashOptionsComeAfterThePlayersAndTheirArgumentFilesStayOut) {
  Built b;
  b.settings.jvm_arguments = {"-XX:ErrorFile=/tmp/mine.log", "-XX:+HeapDumpOnOutOfMemoryError", "@/home/p/jvm.args"};
  const auto args = b.run().value();
  const auto mine = std::find(args.begin(), args.end(), "-XX:ErrorFile=/tmp/mine.log");
  const auto ours = std::find(args.begin(), args.end(), "-XX:ErrorFile=/data/jvm-crashes/hs_err_pid%p.log");
  ASSERT_NE(mine, args.end());
  ASSERT_NE(ours, args.end());
  EXPECT_LT(mine, ours);  // the JVM takes the last one
  EXPECT_EQ(*(ours + 1), "-XX:HeapDumpPath=/data/jvm-crashes");
  EXPECT_EQ(std::find(args.begin(), args.end(), "@/home/p/jvm.args"), args.end());
}

}  // namespace
}  // namespace kyv::launcher
