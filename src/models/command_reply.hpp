#pragma once
// One answer to one command call of the page, and the handler through which the window shell
// hands such calls to the core. Kept here, below both, so neither includes the other.
#include <functional>
#include <string>
#include <utility>

namespace kyv::models {

struct CommandReply {
  enum class Kind {
    value,    // the command's result, compact JSON text
    error,    // a LauncherError object, compact JSON text
    refusal,  // the shell refused the call before any work began, plain text
  };
  Kind kind = Kind::value;
  std::string payload;

  [[nodiscard]] static CommandReply value(std::string json) { return {Kind::value, std::move(json)}; }
  [[nodiscard]] static CommandReply error(std::string json) { return {Kind::error, std::move(json)}; }
  [[nodiscard]] static CommandReply refusal(std::string text) { return {Kind::refusal, std::move(text)}; }

  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Answers the call once; callable from any thread.
using CommandResponder = std::function<void(CommandReply)>;

// Takes one command call of the page: its name, its arguments as a JSON object text, and the
// responder. Called on the main thread; must not block.
using CommandHandler = std::function<void(std::string name, std::string args_json, CommandResponder reply)>;

}  // namespace kyv::models
