/*
 * Checks the page-to-shell message layer. parse_shell_call turns a JSON message into a variant
 * with one alternative per facility, or into a plain-text refusal. unwrap_posted_call passes a
 * posted message on only when it starts with this view's token, and new_bridge_token and
 * bridge_script give that token to the page. reply_envelope wraps a core reply for the page as an
 * ok/value or ok/error object. Most refusal checks match part of the error text; the depth and
 * frame checks compare it whole.
 */
#include "shell/shell_call.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge_script.hpp"

namespace kyv::shell {
namespace {

using models::CommandReply;

TEST(ShellCall, InvokeCarriesNameAndArgumentObject) {
  auto call = parse_shell_call(R"({"kind":"invoke","cmd":"set_mod_enabled","args":{"id":"jei","enabled":true}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  const auto& invoke = std::get<InvokeCall>(*call);
  EXPECT_EQ(invoke.command, "set_mod_enabled");
  // Arguments are compared as parsed JSON, so key order and spacing in args_json do not matter.
  EXPECT_EQ(nlohmann::json::parse(invoke.args_json), nlohmann::json::parse(R"({"id":"jei","enabled":true})"));

  // No arguments (or null) is an empty object; the core decides what a name means.
  for (const char* text : {R"({"kind":"invoke","cmd":"bootstrap"})", R"({"kind":"invoke","cmd":"x","args":null})"}) {
    auto bare = parse_shell_call(text);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(std::get<InvokeCall>(*bare).args_json, "{}");
  }
}

TEST(ShellCall, FacilitiesWithTheirOptions) {
  auto version = parse_shell_call(R"({"kind":"version"})");
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(std::holds_alternative<VersionCall>(*version));

  // Non-ASCII titles pass through unchanged, and each filter keeps its extension list as given.
  auto open = parse_shell_call(
      R"({"kind":"openFileDialog","options":{"title":"Мод","filters":[{"name":"Minecraft mod","extensions":["jar"]}]}})");
  ASSERT_TRUE(open.has_value()) << open.error();
  const auto& dialog = std::get<OpenFileCall>(*open);
  EXPECT_EQ(dialog.title, "Мод");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "Minecraft mod");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"jar"});
  // A dialog call without options is accepted and has no filters.
  auto plain = parse_shell_call(R"({"kind":"openFileDialog"})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(std::get<OpenFileCall>(*plain).filters.empty());

  auto confirm = parse_shell_call(R"({"kind":"confirm","message":"Удалить?","options":{"kind":"warning"}})");
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(std::get<ConfirmCall>(*confirm).message, "Удалить?");
  EXPECT_EQ(std::get<ConfirmCall>(*confirm).kind, ConfirmKind::warning);
  // A missing title stays absent as nullopt rather than becoming an empty string.
  EXPECT_EQ(std::get<ConfirmCall>(*confirm).title, std::nullopt);

  auto url = parse_shell_call(R"({"kind":"openUrl","url":"https://www.xbox.com/live"})");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(std::get<OpenUrlCall>(*url).url, "https://www.xbox.com/live");
}

TEST(ShellCall, EverythingElseIsRefusedWithPlainText) {
  // Each expected text only has to appear somewhere in the error. The refused cases cover an
  // unknown kind, malformed dialog options, non-object args, non-string fields, a missing kind, a
  // JSON array and truncated JSON.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"setTitle","title":"x"})", "shell facility `setTitle` is not allowed"},
      {R"({"kind":"openFileDialog","options":{"filters":[{"name":"all","extensions":["*"]}]}})", "extension"},
      {R"({"kind":"openFileDialog","options":{"filters":[{"name":"x"}]}})", "filter needs"},
      {R"({"kind":"openFileDialog","options":{"title":5}})", "`title` must be a string"},
      {R"({"kind":"invoke","cmd":"save_settings","args":"settings"})",
       "invalid args for command `save_settings`: expected a JSON object"},
      {R"({"kind":"invoke","cmd":"bootstrap","args":[1]})", "expected a JSON object"},
      {R"({"kind":"invoke","cmd":7})", "`cmd` must be a string"},
      {R"({"kind":"confirm"})", "`message` must be a string"},
      {R"({"kind":"openUrl","url":null})", "`url` must be a string"},
      {R"({"cmd":"bootstrap"})", "no `kind`"},
      {R"([1,2])", "unreadable shell call"},
      {"{", "unreadable shell call"},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message);
    auto call = parse_shell_call(message);
    ASSERT_FALSE(call.has_value());
    EXPECT_NE(call.error().find(expected), std::string::npos) << call.error();
  }
}

TEST(ShellCall, NestingBeyondTheReadersCapIsRefused) {
  // nested(d) places d arrays inside args.settings, so nested(100) reaches 102 levels counting the
  // two enclosing objects and is still read, while 200 levels already exceed the reader's cap.
  const auto nested = [](std::size_t depth) {
    return R"({"kind":"invoke","cmd":"save_settings","args":{"settings":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  EXPECT_TRUE(parse_shell_call(nested(100)).has_value());
  // Every depth tried, up to a million brackets, ends in the same refusal text.
  for (std::size_t depth : {200u, 30000u, 1000000u}) {
    SCOPED_TRACE(depth);
    auto call = parse_shell_call(nested(depth));
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(), "unreadable shell call: nested deeper than the launcher reads");
  }
}

TEST(ShellCall, OnlyTheMainFramesBridgeIsHeard) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string call = R"({"kind":"version"})";
  // A posted message is the view's token, a newline, then the call; only the text after the
  // newline is passed on.
  const std::string posted = token + "\n" + call;
  auto heard = unwrap_posted_call(posted, token);
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(*heard, call);
  const std::string refused[] = {
      call,                           // a frame's own message handler, no token
      "\n" + call,                    // an empty token
      token.substr(1) + "\n" + call,  // another token
      token + "0\n" + call,           // a longer one
      token,                          // no call
  };
  // The part before the newline must equal the token exactly. Shorter, longer, empty or missing
  // parts are all refused with the same text.
  for (const auto& other : refused) {
    SCOPED_TRACE(other);
    auto unwrapped = unwrap_posted_call(other, token);
    ASSERT_FALSE(unwrapped.has_value());
    EXPECT_EQ(unwrapped.error(), "shell calls are only accepted from the launcher's main frame");
  }
  const std::string untokened = "\n" + call;
  // An empty expected token does not match an empty prefix, so a view without a token accepts
  // nothing.
  EXPECT_FALSE(unwrap_posted_call(untokened, "").has_value());
}

TEST(BridgeToken, EachViewGetsAFreshHexToken) {
  const std::string a = new_bridge_token();
  // Tokens are 32 lowercase hex characters and differ from call to call. bridge_script replaces
  // its @TOKEN@ placeholder with the token inside a quoted constant.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, new_bridge_token());
  const std::string script = bridge_script(a);
  EXPECT_NE(script.find("const token = '" + a + "';"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

TEST(ReplyEnvelope, ValueErrorAndRefusal) {
  // Value text is spliced in as raw JSON, error text as a JSON object, and refusal text as an
  // escaped JSON string.
  EXPECT_EQ(reply_envelope(CommandReply::value(R"({"stage":"Ожидание"})")),
            R"({"ok":true,"value":{"stage":"Ожидание"}})");
  EXPECT_EQ(reply_envelope(CommandReply::value("null")), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(CommandReply::error(R"({"code":"X","message":"m","retryable":false})")),
            R"({"ok":false,"error":{"code":"X","message":"m","retryable":false}})");
  EXPECT_EQ(reply_envelope(CommandReply::refusal("invalid args `enabled` \"true\"")),
            R"({"ok":false,"error":"invalid args `enabled` \"true\""})");
  // Half a JSON answer never reaches the page as a value.
  EXPECT_EQ(reply_envelope(CommandReply::value(R"({"a":)")),
            R"({"ok":false,"error":"the command answered with unreadable JSON"})");
  // An empty error text also counts as unreadable JSON and gets the same fixed refusal as a
  // truncated value.
  EXPECT_EQ(reply_envelope(CommandReply::error("")),
            R"({"ok":false,"error":"the command answered with unreadable JSON"})");
}

}  // namespace
}  // namespace kyv::shell
