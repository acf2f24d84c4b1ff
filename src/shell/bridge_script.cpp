#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace kyv::shell {
namespace {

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
  const unreadable = 'the shell sent an unreadable answer';
  const call = (message) => post(message).then((answer) => {
    let reply;
    try { reply = parse(answer); } catch (_) { throw unreadable; }
    if (reply === null || typeof reply !== 'object') throw unreadable;
    if (reply.ok === true) return reply.value;
    throw reply.error;
  });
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

std::string_view bridge_script() { return kBridge; }

std::string drop_event_script(std::string_view type, const std::vector<std::string>& paths) {
  const nlohmann::json detail = {{"type", type}, {"paths", paths}};
  // JSON text is a valid JavaScript expression, so no path can break out of the literal.
  return "document.dispatchEvent(new CustomEvent('kyv-shell-drop', { detail: " +
         detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " }));";
}

}  // namespace kyv::shell
