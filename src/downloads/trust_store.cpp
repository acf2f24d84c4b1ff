#include "downloads/trust_store.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace kyv::downloads {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// curl's own defaults, so the launcher trusts exactly what curl would.
struct DefaultLocations {
  std::string bundle;
  std::string folder;
};

DefaultLocations default_locations() {
  DefaultLocations out;
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return out;
  char* text = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) out.bundle = text;
  text = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) out.folder = text;
  curl_easy_cleanup(probe);
  return out;
}

}  // namespace

TrustStore::TrustStore(std::filesystem::path extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

bool TrustStore::attach(CURL* easy) {
  // Nothing for curl to read itself: every root comes from the shared store.
  return curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TrustStore::on_ssl_context) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK;
}

CURLcode TrustStore::on_ssl_context(CURL*, void* ssl_ctx, void* self) {
  X509_STORE* shared = static_cast<TrustStore*>(self)->store();
  if (shared == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The context holds its own reference: the store lives as long as any connection using it.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), shared);
  return CURLE_OK;
}

X509_STORE* TrustStore::store() {
  const std::lock_guard lock(mutex_);
  if (store_ != nullptr) return store_;
  std::unique_ptr<X509_STORE, StoreFree> built(X509_STORE_new());
  if (!built) return nullptr;
  const auto defaults = default_locations();
  bool loaded = false;
  if (!defaults.bundle.empty()) loaded = X509_STORE_load_file(built.get(), defaults.bundle.c_str()) == 1 || loaded;
  // A folder of hashed names is looked up per certificate, only when the bundle lacks an issuer.
  if (!defaults.folder.empty()) loaded = X509_STORE_load_path(built.get(), defaults.folder.c_str()) == 1 || loaded;
  if (!extra_ca_file_.empty()) {
    if (X509_STORE_load_file(built.get(), extra_ca_file_.c_str()) != 1) {
      ERR_clear_error();
      return nullptr;
    }
    loaded = true;
  }
  // A failed load leaves its reasons queued on this thread, where curl would report them as its own.
  ERR_clear_error();
  if (!loaded) return nullptr;
  store_ = built.release();
  return store_;
}

}  // namespace kyv::downloads
