// OpenSSL's allocation macros would otherwise write this file's build path into the program.
#define OPENSSL_NO_FILENAMES
#include "downloads/trust_store.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace kyv::downloads {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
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

// The certificates of CA files, each decoded only when a chain names its subject. Decoding a
// certificate decodes its public key, which OpenSSL 3 makes costly: a whole system bundle took
// longer than the TLS handshake it was read for, while a chain needs one or two of its roots.
class LazyRoots {
 public:
  LazyRoots() = default;
  LazyRoots(const LazyRoots&) = delete;
  LazyRoots& operator=(const LazyRoots&) = delete;
  ~LazyRoots() {
    for (auto& root : roots_) {
      X509_NAME_free(root.subject);
      X509_free(root.cert);
    }
  }

  // Indexes every certificate of the PEM file by its subject. False, with nothing indexed from
  // it, unless the file holds at least one certificate and nothing but certificates whose
  // subjects read: anything else is left to OpenSSL's own loader.
  bool add_file(const std::string& file) {
    const std::unique_ptr<BIO, BioFree> in(BIO_new_file(file.c_str(), "r"));
    if (!in) return false;
    std::vector<Root> found;
    const auto drop = [&found] {
      for (auto& root : found) X509_NAME_free(root.subject);
      return false;
    };
    for (;;) {
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long length = 0;
      if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) {
        // The end of the file shows as a missing start line; anything else is a damaged block.
        const auto error = ERR_peek_last_error();
        if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE) return drop();
        break;
      }
      Root root;
      if (std::string_view(name) == PEM_STRING_X509 && header[0] == '\0') {
        root.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        root.subject = subject_of(root.der);
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      if (root.subject == nullptr) return drop();
      found.push_back(std::move(root));
    }
    if (found.empty()) return false;
    roots_.insert(roots_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
  }

  // Adds every certificate with the subject to `store` (as a loaded file would have), and sets
  // `object` to one of them.
  bool find(X509_STORE* store, const X509_NAME* subject, X509_OBJECT* object) {
    X509* first = nullptr;
    const std::lock_guard lock(mutex_);
    for (auto& root : roots_) {
      if (X509_NAME_cmp(root.subject, subject) != 0) continue;
      if (root.cert == nullptr && !root.unreadable) {
        ERR_set_mark();
        const auto* der = reinterpret_cast<const unsigned char*>(root.der.data());
        root.cert = d2i_X509(nullptr, &der, static_cast<long>(root.der.size()));
        root.unreadable = root.cert == nullptr || X509_STORE_add_cert(store, root.cert) != 1;
        ERR_pop_to_mark();
      }
      if (first == nullptr && !root.unreadable) first = root.cert;
    }
    if (first == nullptr || X509_OBJECT_set1_X509(object, first) != 1) return false;
    // The caller takes a reference of its own on return; this one stays with the root.
    X509_free(first);
    return true;
  }

 private:
  struct Root {
    std::string der;
    X509_NAME* subject = nullptr;
    X509* cert = nullptr;  // decoded and added to the store on first use
    bool unreadable = false;
  };

  // The subject of a DER certificate, read without the rest: the sixth field of its signed part
  // when the optional version leads, the fifth otherwise.
  static X509_NAME* subject_of(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* const end = p + der.size();
    long length = 0;
    int tag = 0;
    int tag_class = 0;
    for (int level = 0; level < 2; ++level) {
      if (ASN1_get_object(&p, &length, &tag, &tag_class, end - p) != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
          tag_class != V_ASN1_UNIVERSAL) {
        return nullptr;
      }
    }
    const unsigned char* const signed_end = p + length;
    if (signed_end > end) return nullptr;
    for (int field = 0;; ++field) {
      const unsigned char* const start = p;
      const int kind = ASN1_get_object(&p, &length, &tag, &tag_class, signed_end - p);
      if ((kind & 0x80) != 0 || (kind & 0x01) != 0) return nullptr;
      if (field == 0 && tag_class == V_ASN1_CONTEXT_SPECIFIC && tag == 0) {
        field = -1;  // the version: the serial number comes next
      } else if (field == 4) {
        if (kind != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || tag_class != V_ASN1_UNIVERSAL) return nullptr;
        const unsigned char* name = start;
        return d2i_X509_NAME(nullptr, &name, p + length - start);
      }
      p += length;
    }
  }

  std::vector<Root> roots_;
  std::mutex mutex_;
};

int lazy_get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* subject, X509_OBJECT* object) {
  if (type != X509_LU_X509) return 0;
  auto* roots = static_cast<LazyRoots*>(X509_LOOKUP_get_method_data(lookup));
  return roots != nullptr && roots->find(X509_LOOKUP_get_store(lookup), subject, object) ? 1 : 0;
}

void lazy_free(X509_LOOKUP* lookup) { delete static_cast<LazyRoots*>(X509_LOOKUP_get_method_data(lookup)); }

// Made once and kept: stores that use it live as long as any connection holds them.
X509_LOOKUP_METHOD* lazy_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("kyv lazy roots");
    if (made != nullptr && (X509_LOOKUP_meth_set_get_by_subject(made, &lazy_get_by_subject) != 1 ||
                            X509_LOOKUP_meth_set_free(made, &lazy_free) != 1)) {
      X509_LOOKUP_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

// The CA files read as roots decoded on demand, ahead of the folder; false (the store untouched)
// when a file is not one the index can take whole.
bool load_lazily(X509_STORE* store, const std::vector<std::string>& files) {
  auto roots = std::make_unique<LazyRoots>();
  for (const auto& file : files) {
    if (!roots->add_file(file)) return false;
  }
  X509_LOOKUP_METHOD* method = lazy_method();
  if (method == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, roots.get()) != 1) return false;
  (void)roots.release();  // the lookup owns it now
  return true;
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
  std::vector<std::string> files;
  if (!defaults.bundle.empty()) files.push_back(defaults.bundle);
  if (!extra_ca_file_.empty()) files.push_back(extra_ca_file_.string());
  bool loaded = !files.empty() && load_lazily(built.get(), files);
  if (loaded) {
    // A folder of hashed names is looked up per certificate, only when the files lack an issuer.
    if (!defaults.folder.empty()) X509_STORE_load_path(built.get(), defaults.folder.c_str());
  } else {
    if (!defaults.bundle.empty()) loaded = X509_STORE_load_file(built.get(), defaults.bundle.c_str()) == 1 || loaded;
    if (!defaults.folder.empty()) loaded = X509_STORE_load_path(built.get(), defaults.folder.c_str()) == 1 || loaded;
    if (!extra_ca_file_.empty()) {
      if (X509_STORE_load_file(built.get(), extra_ca_file_.c_str()) != 1) {
        ERR_clear_error();
        return nullptr;
      }
      loaded = true;
    }
  }
  // A failed load leaves its reasons queued on this thread, where curl would report them as its own.
  ERR_clear_error();
  if (!loaded) return nullptr;
  store_ = built.release();
  return store_;
}

}  // namespace kyv::downloads
