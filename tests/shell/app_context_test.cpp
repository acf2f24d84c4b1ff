#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include "kyv/deployment.hpp"
#include "shell/shell_options.hpp"

namespace kyv::shell {
const PageAssets& fixture_page_assets();

namespace {

constexpr unsigned char kIcon[] = {0x89, 'P', 'N', 'G'};

TEST(AppContext, IdentityWindowAndPolicyOfTheProgram) {
  auto context = build_app_context(fixture_page_assets(), kIcon);
  ASSERT_TRUE(context.has_value()) << context.error().detail.value_or("");
  EXPECT_EQ(context->identity.product_name, "KYV TALMA Launcher");
  EXPECT_EQ(context->identity.version, "0.3.5");
  EXPECT_EQ(context->identity.version_parts, (std::array<unsigned, 3>{0, 3, 5}));
  EXPECT_EQ(context->identity.identifier, deployment::app_identifier);
  EXPECT_EQ(context->identity.program_name, "kyv-talma-launcher");
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.title, "KYV TALMA Launcher");
  EXPECT_EQ(context->window.width, 1280);
  EXPECT_EQ(context->window.height, 780);
  EXPECT_EQ(context->window.min_width, 640);
  EXPECT_EQ(context->window.min_height, 480);
  EXPECT_EQ(context->window.background.red, 5);
  EXPECT_EQ(context->window.background.alpha, 255);
  EXPECT_EQ(context->dev_url, "http://localhost:1420/");
  EXPECT_EQ(context->opener_hosts,
            (std::vector<std::string>{std::string(deployment::server_web_host), "www.microsoft.com", "www.xbox.com"}));
  ASSERT_EQ(context->policy.size(), 9u);
  EXPECT_EQ(context->policy[4].name, "connect-src");
  EXPECT_EQ(context->policy[4].sources,
            std::vector<std::string>{"https://" + std::string(deployment::server_web_host)});
}

TEST(AppContext, TheWindowOpensWithinTheScreensWorkArea) {
  const WindowSettings window{
      .label = {}, .title = {}, .width = 1280, .height = 780, .min_width = 640, .min_height = 480, .background = {}};
  const struct {
    const char* name;
    WorkArea area;
    std::pair<int, int> size;
  } rows[] = {
      {"a large screen: its own size", {1920, 1053}, {1280, 780}},
      {"an 800 x 600 screen with a panel", {800, 573}, {800, 573}},
      {"1920 x 1080 at display scale 2, with a top bar", {960, 513}, {960, 513}},
      {"a screen smaller than the minimum: the minimum", {600, 400}, {640, 480}},
      {"no work area known: its own size", {0, 0}, {1280, 780}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(opening_size(window, row.area), row.size);
  }
}

TEST(AppContext, APageWithoutItsDocumentIsRefused) {
  static constexpr unsigned char kBytes[] = {0};
  static constexpr EmbeddedFile kOnlyScript[] = {{"/assets/a.js", kBytes, 1}};
  const PageAssets page{kOnlyScript, {}, {}};
  auto context = build_app_context(page, kIcon);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().code, "APP_CONTEXT_INVALID");
  EXPECT_FALSE(build_app_context(fixture_page_assets(), {}).has_value());
}

TEST(ShellOptionsParse, AutomationFlagRequestsAndRefusals) {
  const std::vector<std::string> none;
  EXPECT_FALSE(parse_shell_options(none, true)->automation);
  const std::vector<std::string> twice = {"--automation", "--automation"};
  EXPECT_TRUE(parse_shell_options(twice, true)->automation);
  const std::vector<std::string> unknown = {"--automation", "--inspect"};
  ASSERT_FALSE(parse_shell_options(unknown, true).has_value());
  EXPECT_EQ(parse_shell_options(unknown, true).error(), "unknown option: --inspect");
  // Help and the version answer whatever follows them; an unknown option before them is refused.
  const struct {
    std::vector<std::string> args;
    Request request;
  } requests[] = {
      {{"--help"}, Request::help},
      {{"-h", "--inspect"}, Request::help},
      {{"--automation", "--version"}, Request::version},
      {{"--version", "--help"}, Request::version},
      {{}, Request::run},
  };
  for (const auto& [args, request] : requests) {
    const auto parsed = parse_shell_options(args, true);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->request, request) << args.size();
  }
  const std::vector<std::string> late_help = {"--inspect", "--help"};
  EXPECT_EQ(parse_shell_options(late_help, true).error(), "unknown option: --inspect");
  // The help names what a player may use, never the window tests' switch.
  EXPECT_NE(kUsage.find("--version"), std::string_view::npos);
  EXPECT_EQ(kUsage.find("--automation"), std::string_view::npos);
  // Where the switch is not allowed (the player's program) it is an unknown option like any
  // other, also before a request it would otherwise precede; after one it is never read.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } refused[] = {
      {{"--automation"}, "unknown option: --automation"},
      {{"--automation", "--version"}, "unknown option: --automation"},
      {{"--automation", "--help"}, "unknown option: --automation"},
  };
  for (const auto& [args, refusal] : refused) {
    const auto parsed = parse_shell_options(args, false);
    ASSERT_FALSE(parsed.has_value()) << args.size();
    EXPECT_EQ(parsed.error(), refusal);
  }
  const std::vector<std::string> version_first = {"--version", "--automation"};
  EXPECT_EQ(parse_shell_options(version_first, false)->request, Request::version);
  const std::vector<std::string> dev = {"--dev-server"};
#ifdef NDEBUG
  // A release build never loads the development server.
  EXPECT_FALSE(parse_shell_options(dev, true).has_value());
#else
  ASSERT_TRUE(parse_shell_options(dev, true).has_value());
  EXPECT_TRUE(parse_shell_options(dev, true)->dev_server);
#endif
}

}  // namespace
}  // namespace kyv::shell
