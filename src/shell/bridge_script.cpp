#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include <random>

#include <fmt/format.h>

namespace kyv::shell {
namespace {

// Calls leave as text: the token, a line feed and the call as JSON, which the page writes itself
// so that a value JSON cannot hold (a function, a Symbol, a DOM node, a cycle, nesting deeper
// than the engine's stack) is refused here with a plain text instead of never being answered.
// Answers arrive as one JSON text {"ok":true,"value":…} or {"ok":false,"error":…}: the error is a
// LauncherError object for the program's commands and a plain string for the shell's refusals.
// Drop events come from the shell as a "kyv-shell-drop" event on the document.
constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kyvShell;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__KYV_SHELL__')) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const getPrototypeOf = Object.getPrototypeOf;
  const isArray = Array.isArray;
  const plainPrototype = Object.prototype;
  const token = '@TOKEN@';
  const unreadable = 'the shell sent an unreadable answer';
  // Only what JSON holds as it is: no functions, symbols, big integers or objects of a class.
  const plainOnly = function (key, value) {
    const type = typeof value;
    if (type === 'function' || type === 'symbol' || type === 'bigint') {
      throw new TypeError('a ' + type + ' cannot be sent to the launcher');
    }
    if (type === 'object' && value !== null && !isArray(value)) {
      const prototype = getPrototypeOf(value);
      if (prototype !== plainPrototype && prototype !== null) {
        throw new TypeError('only plain objects, arrays, texts, numbers, booleans and null can be sent to the launcher');
      }
    }
    return value;
  };
  const call = (message) => {
    let text;
    try {
      text = stringify(message, plainOnly);
    } catch (error) {
      return Promise.reject('the call cannot be sent: ' + (error && error.message ? error.message : String(error)));
    }
    return post(token + '\n' + text).then((answer) => {
      let reply;
      try { reply = parse(answer); } catch (_) { throw unreadable; }
      if (reply === null || typeof reply !== 'object') throw unreadable;
      if (reply.ok === true) return reply.value;
      throw reply.error;
    });
  };
  const listeners = new Set();
  document.addEventListener('kyv-shell-drop', (event) => {
    const detail = event.detail || {};
    for (const listener of Array.from(listeners)) {
      try {
        listener(Object.freeze({ type: detail.type, paths: Array.isArray(detail.paths) ? detail.paths.slice() : [] }));
      } catch (error) {
        console.error(error);
      }
    }
  });
  const shell = Object.freeze({
    invoke: (cmd, args) => call({ kind: 'invoke', cmd, args: args === undefined ? {} : args }),
    version: () => call({ kind: 'version' }),
    openFileDialog: (options) => call({ kind: 'openFileDialog', options: options === undefined ? {} : options }),
    confirm: (message, options) => call({ kind: 'confirm', message, options: options === undefined ? {} : options }),
    openUrl: (url) => call({ kind: 'openUrl', url }).then(() => undefined),
    onDrop: (listener) => {
      if (typeof listener !== 'function') throw new TypeError('onDrop needs a function');
      const entry = (event) => listener(event);
      listeners.add(entry);
      return () => { listeners.delete(entry); };
    },
  });
  Object.defineProperty(window, '__KYV_SHELL__', { value: shell, enumerable: false, writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kBridge);
  const std::string_view placeholder = "@TOKEN@";
  // The token is hex digits: nothing in it can leave the string literal.
  script.replace(script.find(placeholder), placeholder.size(), token);
  return script;
}

std::string new_bridge_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", random());
  return token;
}

std::string drop_event_script(std::string_view type, const std::vector<std::string>& paths) {
  const nlohmann::json detail = {{"type", type}, {"paths", paths}};
  // JSON text is a valid JavaScript expression, so no path can break out of the literal.
  return "document.dispatchEvent(new CustomEvent('kyv-shell-drop', { detail: " +
         detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " }));";
}

}  // namespace kyv::shell
