#pragma once
// Small helpers shared by the sign-in exchanges.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"

namespace kyv::auth {

// The account API's base: authApiUrl without any trailing "/".
[[nodiscard]] std::string api_base(std::string_view auth_api_url);

// The reader's complaint about a reply, for an error's detail. The reader quotes an unexpected
// text value, and a reply's texts may be tokens: that quote is left out.
[[nodiscard]] std::string reply_error_text(const error::JsonError& error);

// `value[key]` when `value` is an object holding a text there.
[[nodiscard]] std::optional<std::string> text_at(const nlohmann::json& value, std::string_view key);

// The most any sign-in service's reply may hold; a longer one is not read on.
inline constexpr std::size_t kReplyLimit = std::size_t{1} << 20;

// A request to a sign-in service: its reply is read up to kReplyLimit. (The client follows a
// redirect of a request with a body to its own origin only.)
void guard_sign_in_request(downloads::Request& request);

// Why a reply cannot be read whole: cut off by the transport, or longer than kReplyLimit.
[[nodiscard]] std::optional<std::string> unreadable_body(const downloads::Response& response);

// Tokens, codes and identifiers end up in headers, addresses, the store and the game's command
// line: one holding a control character (CR/LF would start a header of its own, NUL cuts the text
// short) is refused where it is received.
[[nodiscard]] bool has_control_character(std::string_view text);
// The detail of such a refusal; none when every named value is clean.
[[nodiscard]] std::optional<std::string> control_character_in(
    std::initializer_list<std::pair<std::string_view, std::string_view>> named_values);

// A player's uuid as the account services give it, which the game gets on its command line: 32
// hexadecimal digits, alone or grouped 8-4-4-4-12 by dashes.
[[nodiscard]] bool is_player_uuid(std::string_view text);

}  // namespace kyv::auth
