#include "test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "kyv/deployment.hpp"

namespace kyv::test {
namespace {

// Lets unique_ptr call an OpenSSL free function given as a template argument, so keys and
// certificates are released on every path, including a throw from check.
template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context takes the issuer so an authority key identifier of "keyid" can be read from the
// issuer's subject key identifier; with no database, values cannot refer to config sections.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer) {
  CertPtr cert(X509_new());
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past allows for clock differences; the certificate lasts 30 days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, which makes it a self-signed root.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  // signer only sets the extension context; the actual signing is done by the caller with
  // X509_sign, after every extension (including the alternative names) has been added.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (issuer == nullptr) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "open PEM file");
  // A null cert means the key is written instead, as an unencrypted private key with no cipher.
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "write PEM");
}

// Static storage keeps this alive until exit, when its destructor deletes the PEM files along with
// their folder.
struct Pki {
  TestPki paths;
  std::filesystem::path folder;
  ~Pki() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Wildcards cover one label only, so hosts two labels below a domain are named exactly.
std::vector<std::string> base_domains() {
  return {
      "mojang.com",
      "minecraft.net",
      "download.minecraft.net",
      "adoptium.net",
      "github.com",
      "githubusercontent.com",
      "neoforged.net",
      "microsoft.com",
      "microsoftonline.com",
      "live.com",
      "xboxlive.com",
      "auth.xboxlive.com",
      "minecraftservices.com",
      "xbox.com",
      "example.org",
      std::string(deployment::server_web_host),
  };
}

}  // namespace

const std::vector<std::string>& test_hosts() {
  // Built once in a static initializer, which C++ makes thread-safe.
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> h = {
        "piston-meta.mojang.com",
        "launchermeta.mojang.com",
        "piston-data.mojang.com",
        "libraries.minecraft.net",
        "resources.download.minecraft.net",
        "api.adoptium.net",
        "github.com",
        "objects.githubusercontent.com",
        "release-assets.githubusercontent.com",
        "maven.neoforged.net",
        "login.microsoftonline.com",
        "login.live.com",
        "www.microsoft.com",
        "user.auth.xboxlive.com",
        "xsts.auth.xboxlive.com",
        "api.minecraftservices.com",
        "www.xbox.com",
        "evil.example.org",
        std::string(deployment::server_web_host),
    };
    return h;
  }();
  return hosts;
}

const TestPki& test_pki() {
  static std::once_flag once;
  static std::unique_ptr<Pki> pki;
  // call_once makes concurrent first callers share a single PKI, and the folder is made only once.
  std::call_once(once, [] {
    pki = std::make_unique<Pki>();
    std::string pattern = (std::filesystem::temp_directory_path() / "kyv-pki-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "temp folder");
    pki->folder = pattern;

    KeyPtr ca_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), "KYV TALMA Test CA", 1, nullptr);
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    KeyPtr server_key = make_key();
    CertPtr server = make_cert(server_key.get(), "kyv-talma test server", 2, ca.get());
    std::string san = "IP:127.0.0.1,DNS:localhost";
    for (const auto& host : test_hosts()) san += ",DNS:" + host;
    for (const auto& domain : base_domains()) san += ",DNS:" + domain + ",DNS:*." + domain;
    add_ext(server.get(), ca.get(), NID_subject_alt_name, san);
    // Signed with the CA key only after the alternative names are added, since a later change
    // would not be covered by the signature.
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    pki->paths.ca_file = pki->folder / "ca.pem";
    pki->paths.server_cert = pki->folder / "server.pem";
    pki->paths.server_key = pki->folder / "server.key";
    write_pem(pki->paths.ca_file, ca.get(), nullptr);
    write_pem(pki->paths.server_cert, server.get(), nullptr);
    write_pem(pki->paths.server_key, nullptr, server_key.get());
  });
  return pki->paths;
}

}  // namespace kyv::test
