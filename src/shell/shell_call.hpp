#pragma once
// The messages the page's bridge object posts to the shell, read into typed calls, and the
// answer envelopes the bridge unpacks. Everything not listed here is refused with a plain text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/command_reply.hpp"

namespace kyv::shell {

// One of the program's own commands; the core decodes the arguments.
struct InvokeCall {
  std::string command;
  std::string args_json;  // always a JSON object
};

struct VersionCall {};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenFileCall {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
};

enum class ConfirmKind { info, warning, error };

struct ConfirmCall {
  std::string message;
  std::optional<std::string> title;
  ConfirmKind kind = ConfirmKind::info;
};

struct OpenUrlCall {
  std::string url;
};

using ShellCall = std::variant<InvokeCall, VersionCall, OpenFileCall, ConfirmCall, OpenUrlCall>;

// The call a message names, or the plain refusal text. Nesting deeper than the JSON reader's cap
// is refused before anything is built from it.
[[nodiscard]] std::expected<ShellCall, std::string> parse_shell_call(std::string_view message_json);

// What the page's bridge posts: the main frame's token, a line feed and the call as JSON text.
// Answers the call's text, or a refusal when the message is not from the bridge of the main frame
// (a frame's own message handler has no token).
[[nodiscard]] std::expected<std::string_view, std::string> unwrap_posted_call(std::string_view posted,
                                                                              std::string_view token);

// {"ok":true,"value":…} or {"ok":false,"error":…}; a refusal's error is a JSON string. A value or
// error payload that is not JSON becomes a refusal, so the page never gets half an answer.
[[nodiscard]] std::string reply_envelope(const models::CommandReply& reply);

}  // namespace kyv::shell
