#pragma once
// What every command answers the page, on its own so a command's header needs nothing of the
// command table.
#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"

namespace kyv::lib {

// A command's answer: its JSON value (null for a command without a result) or its error.
using CommandAnswer = Result<nlohmann::ordered_json>;

}  // namespace kyv::lib
