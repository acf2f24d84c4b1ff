// The shell's dialogs. Each answers the page when the player responds; none blocks the loop.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "common/utf8.hpp"
#include "error/launcher_error.hpp"
#include "shell/gtk_shell.hpp"

namespace kyv::shell {
namespace {

using models::CommandReply;
using models::CommandResponder;

// Destroy notifier for connect_owned: wrapping the pointer in a temporary unique_ptr deletes the
// box when the connection goes.
template <class T>
void delete_box(gpointer data, GClosure*) {
  std::unique_ptr<T>(static_cast<T*>(data));
}

// Connects `callback` with `box` as its data, owned by the signal connection.
template <class T>
void connect_owned(gpointer instance, const char* signal, GCallback callback, std::unique_ptr<T> box) {
  // GLib now owns the box; delete_box frees it when the handler is disconnected or the instance is
  // finalized.
  g_signal_connect_data(instance, signal, callback, box.release(), delete_box<T>, GConnectFlags{});
}

// GTK 3 patterns are case-sensitive: "*.[jJ][aA][rR]" also finds "MOD.JAR".
std::string any_case_pattern(const std::string& extension) {
  // "jar" gives "*.[jJ][aA][rR]". Characters without case stay as they are, so "mp3" gives
  // "*.[mM][pP]3".
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += std::string("[") + lower + upper + "]";
    }
  }
  return pattern;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The responder lives in the box owned by the connection, and stays valid until the dialog is
  // released below.
  const auto& reply = *static_cast<CommandResponder*>(data);
  // Cancel, close or no filename answer JSON null. Accept answers the path as a JSON string,
  // converted lossily because file names need not be UTF-8.
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
      answer = common::lossy_utf8(path);
      g_free(path);
    }
  }
  reply(CommandReply::value(answer.dump()));
  // The reply must be sent before this line, because it points into the box this release frees.
  g_object_unref(dialog);  // ends the connection, and with it the responder
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  const auto& reply = *static_cast<CommandResponder*>(data);
  // Every response other than Yes, including closing the dialog, answers false, sent as raw JSON
  // text.
  reply(CommandReply::value(response == GTK_RESPONSE_YES ? "true" : "false"));
  // Destroying the dialog drops the connection, and with it the boxed responder.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_microphone_response(GtkDialog* dialog, gint response, gpointer data) {
  // The request was referenced when the handler was connected; that reference is dropped when the
  // dialog goes.
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  if (response == GTK_RESPONSE_YES) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void show_open_file_dialog(GtkWindow* parent, const OpenFileCall& call, CommandResponder reply) {
  // A missing title passes null and leaves the title to GTK; null button labels keep GTK's own.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(call.title ? call.title->c_str() : nullptr, parent,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // One file only, so on_file_response reads a single filename.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  for (const auto& filter : call.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);  // takes the filter
  }
  // The responder moves into a heap box owned by the "response" connection, so it outlives this
  // call.
  connect_owned(dialog, "response", G_CALLBACK(on_file_response), std::make_unique<CommandResponder>(std::move(reply)));
  // Show returns at once; the answer comes later from on_file_response.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_confirm_dialog(GtkWindow* parent, const ConfirmCall& call, std::string_view default_title,
                         CommandResponder reply) {
  GtkMessageType type = GTK_MESSAGE_QUESTION;
  // Any other kind stays a question.
  if (call.kind == ConfirmKind::warning) type = GTK_MESSAGE_WARNING;
  if (call.kind == ConfirmKind::error) type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_YES_NO, "%s", call.message.c_str());
  // Without its own title the dialog takes the default title passed in.
  const std::string title = call.title.value_or(std::string(default_title));
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  connect_owned(dialog, "response", G_CALLBACK(on_confirm_response),
                std::make_unique<CommandResponder>(std::move(reply)));
  gtk_widget_show(dialog);
}

void ask_microphone_permission(GtkWindow* parent, WebKitPermissionRequest* request) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", "Разрешить лаунчеру доступ к микрофону?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "Доступ нужен только для поиска устройств записи.");
  // The extra reference keeps the request alive until the player answers; the lambda releases it
  // when the connection goes.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_microphone_response), g_object_ref(request),
      [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace kyv::shell
