// Serves the embedded page over the page's own scheme, from memory, with its security policy.
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "shell/content_policy.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_resolver.hpp"

namespace kyv::shell {
namespace {

// finish_error does not take the error, so it is freed here after the request is failed.
void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message) {
  GError* error = g_error_new_literal(domain, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Runs for each kyv: request in the shell's web context; data is the ShellState registered below.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shell = *static_cast<const ShellState*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only the main window's view is served, and only on the page's origin.
  if (webkit_uri_scheme_request_get_web_view(request) != shell.view) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served to this view");
    return;
  }
  // Unknown routes fall back to "/index.html", so nullptr here means an address off the page's
  // origin or a table without "/index.html".
  const EmbeddedFile* file = resolve_page_file(*shell.context.page, uri);
  if (file == nullptr) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file for " + uri);
    return;
  }
  auto body = decompress(*file);
  if (!body) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, body.error().message);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only HTML documents carry a security policy, built for each response with a fresh style nonce
  // written into the body.
  if (is_document(file->path)) {
    auto nonce = new_style_nonce();
    if (!nonce) {
      soup_message_headers_unref(headers);
      finish_with_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, nonce.error().message);
      return;
    }
    *body = insert_style_nonce(std::move(*body), *nonce);
    // The policy lists every script file's hash plus this document's own inline-script hashes.
    std::vector<std::string_view> hashes(shell.context.page->script_hashes.begin(),
                                         shell.context.page->script_hashes.end());
    const auto inline_hashes = shell.context.page->inline_hashes_of(file->path);
    hashes.insert(hashes.end(), inline_hashes.begin(), inline_hashes.end());
    const std::string policy = policy_header(shell.context.policy, hashes, *nonce);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // g_bytes_new copies the body, which dies with this function; the stream and response keep their
  // own references, so the local ones are released after finishing.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  const std::string type(content_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// &shell is passed without a destroy notify, so the ShellState must outlive every call the web
// context makes to on_page_request.
void register_page_scheme(ShellState& shell) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(shell.web_context.get(), scheme.c_str(), on_page_request, &shell, nullptr);
}

}  // namespace kyv::shell
