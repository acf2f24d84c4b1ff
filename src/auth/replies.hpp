#pragma once
// Small helpers shared by the sign-in exchanges.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"

namespace kyv::auth {

// The account API's base: authApiUrl without any trailing "/".
[[nodiscard]] std::string api_base(std::string_view auth_api_url);

// The reader's complaint about a reply, for an error's detail. The reader quotes an unexpected
// text value, and a reply's texts may be tokens: that quote is left out.
[[nodiscard]] std::string reply_error_text(const error::JsonError& error);

// `value[key]` when `value` is an object holding a text there.
[[nodiscard]] std::optional<std::string> text_at(const nlohmann::json& value, std::string_view key);

}  // namespace kyv::auth
