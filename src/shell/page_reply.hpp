#pragma once
// The responder handed to the core with each command call: answers the page exactly once, on
// the main thread, whichever thread calls it; a call the core drops unanswered still settles
// the page's promise instead of leaving it pending.
#include <functional>
#include <string>

#include "models/command_reply.hpp"

namespace kyv::shell {

// Receives the answer envelope; always called on the main thread, and destroyed there.
using EnvelopeSink = std::function<void(const std::string& envelope)>;

// Text of the refusal sent when the responder is dropped without an answer.
inline constexpr const char* kNoAnswerText = "the command ended without an answer";

// Call on the main thread. Only the first answer counts.
[[nodiscard]] models::CommandResponder make_page_responder(EnvelopeSink sink);

}  // namespace kyv::shell
