// The page's calls: read from the script message, answered through the message's reply.
#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/opener.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/opener_scope.hpp"
#include "shell/page_reply.hpp"

namespace kyv::shell {
namespace {

using models::CommandReply;
using models::CommandResponder;

// The WebKit reply and the script context its answer is made in; released on the main thread.
class ScriptReply {
 public:
  // Takes its own references, so the reply and context stay valid for as long as any responder
  // copy holds this object, even after the signal handler has returned (for example while a dialog
  // is open).
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // The answer becomes a JS string in the message's own context. The local reference is dropped
  // once it has been handed over.
  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

CommandReply json_value(const nlohmann::json& value) {
  // Compact output. Invalid UTF-8 in strings is replaced instead of making dump throw.
  return CommandReply::value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void open_url(const ShellState& shell, const OpenUrlCall& call, const CommandResponder& reply) {
  // opener_target checks the address against the context's opener hosts; its error text becomes
  // the refusal.
  auto target = opener_target(call.url, shell.context.opener_hosts);
  if (!target) {
    reply(CommandReply::refusal(target.error()));
    return;
  }
  if (auto opened = platform::open_with_default_handler(*target); !opened) {
    // A missing detail leaves nothing after the colon.
    reply(CommandReply::refusal("could not open " + *target + ": " + opened.error().detail.value_or("")));
    return;
  }
  // Success answers JSON null, which the page's openUrl turns into undefined.
  reply(json_value(nullptr));
}

// The last branch takes every alternative not named before it, so it must only ever see an
// OpenUrlCall. The parent window is worked out for every call but used only by the dialogs.
void run_call(ShellState& shell, ShellCall call, const CommandResponder& reply) {
  std::visit(
      [&](auto&& typed) {
        using T = std::decay_t<decltype(typed)>;
        GtkWindow* parent = shell.window != nullptr ? GTK_WINDOW(shell.window) : nullptr;
        if constexpr (std::is_same_v<T, InvokeCall>) {
          try {
            // The handler answers through the responder itself; only a throw is turned into a
            // refusal here.
            shell.handler(std::move(typed.command), std::move(typed.args_json), reply);
          } catch (const std::exception& error) {
            reply(CommandReply::refusal(std::string("the command could not start: ") + error.what()));
          }
        } else if constexpr (std::is_same_v<T, VersionCall>) {
          reply(json_value(shell.context.identity.version));
        } else if constexpr (std::is_same_v<T, OpenFileCall>) {
          show_open_file_dialog(parent, typed, reply);
        } else if constexpr (std::is_same_v<T, ConfirmCall>) {
          show_confirm_dialog(parent, typed, shell.context.identity.product_name, reply);
        } else {
          open_url(shell, typed, reply);
        }
      },
      std::move(call));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  // Shared, so every copy of the responder keeps the WebKit reply alive until the last one goes.
  auto sink = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  CommandResponder responder = make_page_responder([sink](const std::string& envelope) { sink->send(envelope); });

  // The handler cannot tell which document posted: answer only while the view shows the page.
  const char* shown = shell.view != nullptr ? webkit_web_view_get_uri(shell.view) : nullptr;
  // navigation_allowed decides whether the view's current address is the launcher's page.
  if (shown == nullptr || !navigation_allowed(shell, shown)) {
    responder(CommandReply::refusal("shell calls are only accepted from the launcher's page"));
    return TRUE;
  }
  // The bridge posts text; anything else came from elsewhere.
  if (!jsc_value_is_string(message)) {
    responder(CommandReply::refusal("shell calls are only accepted from the launcher's main frame"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(message);
  const std::string posted = raw != nullptr ? raw : "";
  g_free(raw);
  // The text must start with this view's token; a message without it, as from a frame that has no
  // bridge, is refused with the error's text.
  auto text = unwrap_posted_call(posted, shell.bridge_token);
  if (!text) {
    responder(CommandReply::refusal(text.error()));
    return TRUE;
  }
  auto call = parse_shell_call(*text);
  if (!call) {
    responder(CommandReply::refusal(call.error()));
    return TRUE;
  }
  // Every path returns TRUE: the reply has been taken and is answered, now or later.
  run_call(shell, std::move(*call), responder);
  return TRUE;
}

}  // namespace

void connect_bridge(ShellState& shell, WebKitUserContentManager* content) {
  // Registered with a null world name, so the handler serves the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // The signal keeps &shell, so the ShellState must outlive the content manager.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
}

}  // namespace kyv::shell
