/*
 * Parses the JSON messages the page posts into typed shell calls and encodes the replies sent
 * back. unwrap_posted_call first requires the message's first line to equal the bridge token.
 * parse_shell_call then dispatches on `kind` to per-call validators. These return refusal text for
 * the page instead of throwing. reply_envelope turns a command reply into the {"ok":...} object
 * the page receives.
 */
#include "shell/shell_call.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "json/json.hpp"

namespace kyv::shell {
namespace {

using nlohmann::json;
using Refusal = std::unexpected<std::string>;

// Extensions become glob patterns ("*.jar"): a "*" or "[" would widen the filter.
bool plain_extension(const std::string& ext) {
  // Empty extensions are refused, and only ASCII letters, digits, _ and - pass, so "tar.gz" fails
  // on its dot.
  return !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key,
                                                                     std::string_view call) {
  const auto it = object.find(key);
  // Absent and null both give no value; any other non-string type is refused, naming the key.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return Refusal(fmt::format("invalid options for {}: `{}` must be a string", call, key));
  return it->get<std::string>();
}

std::expected<ShellCall, std::string> invoke_call(const json& message) {
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return Refusal("invalid command call: `cmd` must be a string");
  const auto args = message.find("args");
  // Missing or null args become "{}", so the core always receives an object's JSON text.
  if (args == message.end() || args->is_null()) return InvokeCall{cmd->get<std::string>(), "{}"};
  if (!args->is_object()) {
    return Refusal(fmt::format("invalid args for command `{}`: expected a JSON object", cmd->get<std::string>()));
  }
  // Compact re-serialisation with replace turns invalid UTF-8 in strings into U+FFFD instead of
  // throwing.
  return InvokeCall{cmd->get<std::string>(), args->dump(-1, ' ', false, json::error_handler_t::replace)};
}

std::expected<ShellCall, std::string> open_file_call(const json& message) {
  // value() falls back to an empty object only when the key is absent; a present null is not an
  // object and is refused.
  const json options = message.value("options", json::object());
  if (!options.is_object()) return Refusal("invalid options for the file dialog: expected an object");
  OpenFileCall call;
  auto title = optional_text(options, "title", "the file dialog");
  if (!title) return Refusal(title.error());
  call.title = *title;
  const auto filters = options.find("filters");
  if (filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return Refusal("invalid options for the file dialog: `filters` must be an array");
    for (const auto& entry : *filters) {
      const auto name = entry.is_object() ? entry.find("name") : entry.end();
      const auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
      // Each filter needs a string name and an array of extensions; an empty extensions array is
      // accepted.
      if (!entry.is_object() || name == entry.end() || !name->is_string() || extensions == entry.end() ||
          !extensions->is_array()) {
        return Refusal("invalid options for the file dialog: a filter needs a `name` and `extensions`");
      }
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& ext : *extensions) {
        if (!ext.is_string() || !plain_extension(ext.get<std::string>())) {
          return Refusal("invalid options for the file dialog: an extension must be letters, digits, _ or -");
        }
        filter.extensions.push_back(ext.get<std::string>());
      }
      call.filters.push_back(std::move(filter));
    }
  }
  return call;
}

std::expected<ShellCall, std::string> confirm_call(const json& message) {
  const auto text = message.find("message");
  if (text == message.end() || !text->is_string()) return Refusal("invalid confirm call: `message` must be a string");
  const json options = message.value("options", json::object());
  if (!options.is_object()) return Refusal("invalid options for confirm: expected an object");
  ConfirmCall call{text->get<std::string>(), std::nullopt, ConfirmKind::info};
  auto title = optional_text(options, "title", "confirm");
  if (!title) return Refusal(title.error());
  call.title = *title;
  auto kind = optional_text(options, "kind", "confirm");
  if (!kind) return Refusal(kind.error());
  // Kind stays info unless it is exactly "warning" or "error"; "Warning" or an absent kind keeps
  // info.
  if (*kind == "warning") call.kind = ConfirmKind::warning;
  if (*kind == "error") call.kind = ConfirmKind::error;
  return call;
}

}  // namespace

std::expected<std::string_view, std::string> unwrap_posted_call(std::string_view posted, std::string_view token) {
  const auto line_end = posted.find('\n');
  // An empty token refuses every call; for token "t", the posted text "t\n{...}" yields "{...}".
  if (token.empty() || line_end == std::string_view::npos || posted.substr(0, line_end) != token) {
    return Refusal("shell calls are only accepted from the launcher's main frame");
  }
  return posted.substr(line_end + 1);
}

std::expected<ShellCall, std::string> parse_shell_call(std::string_view message_json) {
  auto parsed = kyv::json::parse_value(message_json);
  if (!parsed) {
    // A depth overrun gets its own text, so the page learns why an otherwise well-formed message
    // failed.
    if (parsed.error().description.starts_with("recursion limit")) {
      return Refusal("unreadable shell call: nested deeper than the launcher reads");
    }
    return Refusal("unreadable shell call");
  }
  const json message = std::move(*parsed);
  if (!message.is_object()) return Refusal("unreadable shell call");
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return Refusal("unreadable shell call: no `kind`");
  const std::string name = kind->get<std::string>();
  if (name == "invoke") return invoke_call(message);
  if (name == "version") return VersionCall{};
  if (name == "openFileDialog") return open_file_call(message);
  if (name == "confirm") return confirm_call(message);
  if (name == "openUrl") {
    const auto url = message.find("url");
    if (url == message.end() || !url->is_string()) return Refusal("invalid openUrl call: `url` must be a string");
    return OpenUrlCall{url->get<std::string>()};
  }
  // Unknown kinds are refused by name; the five kinds above are all the page may call.
  return Refusal(fmt::format("shell facility `{}` is not allowed", name));
}

std::string reply_envelope(const models::CommandReply& reply) {
  using Kind = models::CommandReply::Kind;
  const auto refusal = [](std::string_view text) {
    return fmt::format(R"({{"ok":false,"error":{}}})", json(text).dump(-1, ' ', false, json::error_handler_t::replace));
  };
  switch (reply.kind) {
    case Kind::value:
    case Kind::error:
      // The payload is spliced in as raw JSON, so it is checked first; unreadable text becomes a
      // refusal rather than a broken envelope.
      if (!json::accept(reply.payload)) return refusal("the command answered with unreadable JSON");
      // fmt prints the bool as true or false, giving {"ok":true,"value":...} or
      // {"ok":false,"error":...}.
      return fmt::format(R"({{"ok":{},"{}":{}}})", reply.kind == Kind::value,
                         reply.kind == Kind::value ? "value" : "error", reply.payload);
    case Kind::refusal:
      break;
  }
  // A refusal's payload is plain text, quoted as a JSON string with invalid UTF-8 replaced.
  return refusal(reply.payload);
}

}  // namespace kyv::shell
