#pragma once
// The trusted roots of one client, read once and shared by every TLS connection it opens. curl
// would otherwise parse the whole CA bundle again for each new connection, which costs more CPU
// than the TLS handshakes themselves and serialises parallel downloads on OpenSSL's locks.
#include <curl/curl.h>
#include <openssl/types.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace kyv::downloads {

class TrustStore {
 public:
  // The system's roots (curl's built-in bundle and folder) and, when not empty, one more CA file.
  // The files are read whole on the first connection, but a certificate of theirs is decoded only
  // when a chain names its subject.
  explicit TrustStore(std::filesystem::path extra_ca_file);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Sets `easy` to take its roots from this store only. False when this curl cannot do that.
  [[nodiscard]] bool attach(CURL* easy);

 private:
  static CURLcode on_ssl_context(CURL* easy, void* ssl_ctx, void* self);
  // Built on the first connection; a failed build is tried again by the next one.
  X509_STORE* store();

  std::filesystem::path extra_ca_file_;
  std::mutex mutex_;
  X509_STORE* store_ = nullptr;
};

}  // namespace kyv::downloads
