// The shared HTTPS client against a local HTTPS server reached under the real host names.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "arrival_gate.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/downloader.hpp"
#include "kyv/deployment.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::downloads {
namespace {

using test::FakeRequest;
using test::FakeResponse;
using test::HttpsFake;

// Origin of most requests in these tests; handlers registered on the fake by path alone, such as
// "/v" or "/missing", answer requests to it, and a query string does not stop the match ("/v?x=1"
// reaches "/v").
constexpr std::string_view kMeta = "https://piston-meta.mojang.com";

// Members are built in declaration order: the fake first, then the client on it, then
// `downloader`, a reference into the client that would point at an unbuilt member if that order
// changed.
class DownloaderTest : public ::testing::Test {
 protected:
  HttpsFake fake;
  TestClient client{fake};
  const Downloader& downloader = *client.downloader;

  // Fetches and turns an error into a failed expectation carrying its code and detail; gtest
  // evaluates the streamed message only when the check fails, so error() is not read on success.
  // On error an empty Response comes back and the test runs on, its later checks failing rather
  // than crashing.
  Response fetch(Request request) {
    auto response = downloader.fetch(request);
    EXPECT_TRUE(response.has_value()) << response.error().code << " " << response.error().detail.value_or("");
    return response.value_or(Response{});
  }
};

TEST_F(DownloaderTest, AnswerHeadAndBodyWithTheLaunchersUserAgent) {
  fake.respond("GET", "/v", 200, "{\"ok\":true}", {{"X-Extra", "yes"}, {"Content-Type", "application/json"}});
  const auto response = fetch(Request::get(std::string(kMeta) + "/v?x=1"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"ok\":true}");
  // Sent as "X-Extra", found as "x-extra": header look-up ignores the case of the name.
  EXPECT_EQ(response.header("x-extra"), "yes");
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  // 11 is the byte length of the body {"ok":true}.
  EXPECT_EQ(response.content_length(), 11u);
  EXPECT_FALSE(response.body_error.has_value());

  // A 404 comes back as a Response holding its status, not as an error value.
  fake.respond("GET", "/missing", 404, "gone");
  EXPECT_EQ(fetch(Request::get(std::string(kMeta) + "/missing")).status, 404);

  // Every request the fake recorded, the 404 one included, carries the launcher's user agent.
  for (const auto& request : fake.requests()) EXPECT_EQ(request.header("user-agent"), "KYV-TALMA-Launcher/0.1");
}

// Each pass makes "/start" redirect to one location and checks where the chain ends: an allowed
// absolute address is followed, a relative one resolves against the start's host, and an unlisted
// host or an http address is not followed, so the 302 itself comes back with the start address as
// its url and its Location header untouched.
TEST_F(DownloaderTest, RedirectsFollowedOnlyUnderThePolicy) {
  fake.respond("GET", "https://piston-data.mojang.com/file", 200, "payload");
  fake.respond("GET", "https://piston-meta.mojang.com/file", 200, "same host");
  fake.respond("GET", "https://evil.example.org/file", 200, "evil");
  struct Case {
    std::string location;
    long status;
    std::string body;
    std::string url;
  } cases[] = {
      {"https://piston-data.mojang.com/file", 200, "payload", "https://piston-data.mojang.com/file"},
      {"/file", 200, "same host", "https://piston-meta.mojang.com/file"},
      {"https://evil.example.org/file", 302, "", "https://piston-meta.mojang.com/start"},
      {"http://piston-data.mojang.com/file", 302, "", "https://piston-meta.mojang.com/start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    fake.redirect("/start", c.location);
    const auto response = fetch(Request::get(std::string(kMeta) + "/start"));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.url, c.url);
    if (c.status == 302) {
      EXPECT_EQ(response.header("location"), c.location);
    }
  }
  // None of the fake's requests reached the refused host: a refused redirect is decided before any
  // request goes to it.
  for (const auto& request : fake.requests()) EXPECT_NE(request.host, "evil.example.org");
}

// hop/n redirects to hop/n+1 for n from 1 to 12, so the chain would run past hop/12; the client
// asks ten addresses, hop/1 to hop/10, and returns the tenth answer, itself a 301, instead of
// following further.
TEST_F(DownloaderTest, TenthRedirectOfAChainIsHandedBack) {
  for (int n = 1; n <= 12; ++n) {
    fake.redirect("/hop/" + std::to_string(n), "https://libraries.minecraft.net/hop/" + std::to_string(n + 1), 301);
  }
  const auto response = fetch(Request::get("https://libraries.minecraft.net/hop/1"));
  EXPECT_EQ(response.status, 301);
  EXPECT_EQ(response.url, "https://libraries.minecraft.net/hop/10");
  EXPECT_EQ(fake.requests().size(), 10u);
}

// The chain is a to b on one host, b to c with the default port written out (still the same
// origin), c to another host, d back again. The bearer token goes with the first three requests
// only: once the chain has left its host, coming back does not restore it, while other headers
// such as X-Trace go everywhere.
TEST_F(DownloaderTest, AuthorizationNeverFollowsARedirectToAnotherHost) {
  const std::string services = "https://api.minecraftservices.com";
  fake.redirect(services + "/a", services + "/b");
  fake.redirect(services + "/b", "https://api.minecraftservices.com:443/c");
  fake.redirect(services + "/c", "https://piston-meta.mojang.com/d");
  fake.redirect(std::string(kMeta) + "/d", services + "/e");
  fake.respond("GET", services + "/e", 200, "profile");
  auto request = Request::get(services + "/a");
  request.bearer("secret-token").header("X-Trace", "kept");
  EXPECT_EQ(fetch(request).body, "profile");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.host + r.path);
    EXPECT_EQ(r.header("x-trace"), "kept");
    // The three requests made before the chain first changed host.
    const bool before_leaving = r.path == "/a" || r.path == "/b" || r.path == "/c";
    EXPECT_EQ(r.header("authorization").has_value(), before_leaving);
    if (before_leaving) {
      EXPECT_EQ(r.header("authorization"), "Bearer secret-token");
    }
  }
}

TEST_F(DownloaderTest, RequestBodiesAndTheirContentTypes) {
  fake.respond("POST", "/api", 200, "ok");
  // Three POSTs to the deployment's web host: one with no body but a bearer token, one with JSON,
  // one with a form.
  const std::string url = "https://" + std::string(deployment::server_web_host) + "/api";

  auto bare = Request::post(url);
  bare.bearer("t");
  EXPECT_EQ(fetch(bare).status, 200);
  EXPECT_EQ(fetch(Request::post(url, RequestBody::json("{\"a\":1}"))).status, 200);
  EXPECT_EQ(fetch(Request::post(url, RequestBody::form({{"client_id", "x y"}, {"scope", "a&b=c/ä"}}))).status, 200);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
  // A POST without a body sends no Content-Type but an explicit length of zero.
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].body, "{\"a\":1}");
  EXPECT_EQ(requests[2].header("content-type"), "application/x-www-form-urlencoded");
  // Form encoding: a space becomes '+', '&', '=' and '/' become %26, %3D and %2F, and 'ä' is sent
  // as its two UTF-8 bytes, %C3%A4.
  EXPECT_EQ(requests[2].body, "client_id=x+y&scope=a%26b%3Dc%2F%C3%A4");
  for (const auto& r : requests) EXPECT_EQ(r.header("expect"), std::nullopt);
}

// Requests in order: POST /see-other, GET /result after the 303, POST /temporary, POST /result
// after the 307. A 303 turns the POST into a GET without body or Content-Type; a 307 repeats the
// method and the same body.
TEST_F(DownloaderTest, MethodAfterARedirectOfAPost) {
  const std::string host = "https://" + std::string(deployment::server_web_host);
  fake.respond("POST", "/see-other", 303, "", {{"Location", "/result"}});
  fake.respond("POST", "/temporary", 307, "", {{"Location", "/result"}});
  fake.respond("GET", "/result", 200, "got");
  fake.respond("POST", "/result", 200, "posted");

  EXPECT_EQ(fetch(Request::post(host + "/see-other", RequestBody::json("{}"))).body, "got");
  EXPECT_EQ(fetch(Request::post(host + "/temporary", RequestBody::json("{\"k\":2}"))).body, "posted");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "{\"k\":2}");
}

TEST_F(DownloaderTest, BodyCapAnnouncedOrReceived) {
  fake.respond("GET", "/ten", 200, std::string(10, 'x'));
  fake.on("GET", "/ten-unannounced", [](const FakeRequest&) {
    FakeResponse r;
    r.body = std::string(10, 'x');
    r.chunked = true;
    return r;
  });
  // /ten announces its length; /ten-unannounced is sent chunked, so its size is known only as it
  // arrives. A cap equal to the size passes and one byte less sets body_too_large; either way the
  // status stays 200 and body_error stays empty, so an oversized body is a flag of its own, not a
  // body error. What the body holds after an unannounced overflow is not checked.
  struct Case {
    std::string path;
    std::size_t cap;
    bool too_large;
  } cases[] = {{"/ten", 10, false}, {"/ten", 9, true}, {"/ten-unannounced", 10, false}, {"/ten-unannounced", 9, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.cap));
    auto request = Request::get(std::string(kMeta) + c.path);
    request.max_body_bytes = c.cap;
    const auto response = fetch(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body_too_large, c.too_large);
    EXPECT_FALSE(response.body_error.has_value());
    if (!c.too_large) {
      EXPECT_EQ(response.body, std::string(10, 'x'));
    }
    if (c.too_large && c.path == "/ten") {  // refused before reading
      EXPECT_EQ(response.body, "");
    }
  }
}

// The server stops after 40000 of the body's 100000 bytes; the head has already arrived, so the
// Response keeps its 200 and the cut shows as a non-empty body_error rather than as a failed
// fetch.
TEST_F(DownloaderTest, CutOffBodyIsABodyErrorAfterTheHead) {
  fake.on("GET", "/cut", [](const FakeRequest&) {
    FakeResponse r;
    r.body = std::string(100000, 'a');
    r.cut_after = 40000;
    return r;
  });
  const auto response = fetch(Request::get(std::string(kMeta) + "/cut"));
  EXPECT_EQ(response.status, 200);
  ASSERT_TRUE(response.body_error.has_value());
  EXPECT_FALSE(response.body_error->empty());
}

// The failure is an error value, not a Response: code NETWORK_ERROR, a message made of a fixed
// prefix followed by the request's action, a detail, and retryable set.
TEST(Downloader, NoAnswerIsANetworkErrorNamingTheAction) {
  DownloaderOptions options;
  options.extra_ca_file = test::test_pki().ca_file;
  options.connect_to = {"libraries.minecraft.net:443:127.0.0.1:1"};  // nothing listens there
  const auto downloader = Downloader::create(options).value();
  auto request = Request::get("https://libraries.minecraft.net/x");
  // The action is placed verbatim after the message's prefix, non-ASCII text included.
  request.action = "получить manifest сборки";
  const auto response = downloader.fetch(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code, "NETWORK_ERROR");
  EXPECT_EQ(response.error().message, "Не удалось получить manifest сборки");
  EXPECT_TRUE(response.error().detail.has_value());
  EXPECT_TRUE(response.error().retryable);
}

TEST(Downloader, UntrustedCertificateIsRefused) {
  HttpsFake fake;
  fake.respond("GET", "/x", 200, "x");
  DownloaderOptions options;  // no test CA: the fake's certificate is unknown
  options.connect_to = fake.connect_to_all();
  const auto downloader = Downloader::create(options).value();
  const auto response = downloader.fetch(Request::get("https://piston-meta.mojang.com/x"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code, "NETWORK_ERROR");
  // The fake recorded no request for /x: the connection failed during the handshake, before any
  // request was sent.
  EXPECT_EQ(fake.count("/x"), 0u);
}

// Two fetches in a row come from the same client port, so the second reused the first's
// connection; then eight threads make ten fetches each on the one const Downloader, and all 80
// must succeed with the right body.
TEST_F(DownloaderTest, ConnectionReusedAcrossRequestsAndSafeAcrossThreads) {
  fake.respond("GET", "/small", 200, "s");
  EXPECT_EQ(fetch(Request::get(std::string(kMeta) + "/small")).status, 200);
  EXPECT_EQ(fetch(Request::get(std::string(kMeta) + "/small")).status, 200);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const auto response = downloader.fetch(Request::get(std::string(kMeta) + "/small"));
        if (response && response->status == 200 && response->body == "s") ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
}

// The roots are read once per client: connections opened after the CA file is gone still trust
// it, and none of them reads a bundle of its own.
TEST(Downloader, TrustedRootsAreReadOnceForEveryConnection) {
  HttpsFake fake;
  constexpr int kAtOnce = 6;
  test::ArrivalGate gate(kAtOnce);
  fake.respond("GET", "/first", 200, "1");
  fake.on("GET", "/held", [&gate](const FakeRequest&) {
    gate.pass();
    gate.leave();
    FakeResponse r;
    r.body = "h";
    return r;
  });
  test::TempDir dir;
  const auto ca_copy = dir / "ca.pem";
  std::filesystem::copy_file(test::test_pki().ca_file, ca_copy);
  DownloaderOptions options;
  options.extra_ca_file = ca_copy;
  options.connect_to = fake.connect_to_all();
  // The copy is removed only after the first fetch succeeded, so every later connection can trust
  // the CA only through what this client read while it existed.
  const auto downloader = Downloader::create(options).value();

  const auto first = downloader.fetch(Request::get(std::string(kMeta) + "/first"));
  ASSERT_TRUE(first.has_value()) << first.error().detail.value_or("");
  EXPECT_EQ(first->status, 200);
  std::filesystem::remove(ca_copy);

  // Held until all have arrived, so each runs on a connection of its own, most of them new.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAtOnce; ++t) {
    threads.emplace_back([&] {
      const auto response = downloader.fetch(Request::get(std::string(kMeta) + "/held"));
      if (response && response->status == 200) ++good;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kAtOnce);
  // The gate's peak must reach all six, so the six requests were in the server at the same time.
  EXPECT_EQ(gate.most(), kAtOnce);
  std::set<int> ports;
  for (const auto& request : fake.requests()) {
    if (request.path == "/held") ports.insert(request.remote_port);
  }
  // Six distinct client ports on /held: six connections, each of which verified the server against
  // roots read before the file was removed.
  EXPECT_EQ(ports.size(), static_cast<std::size_t>(kAtOnce));

  // A client whose CA file cannot be read trusts nothing of it.
  const auto unread = Downloader::create(options).value();
  const auto refused = unread.fetch(Request::get(std::string(kMeta) + "/first"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "NETWORK_ERROR");
}

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A self-signed certificate with the test CA's own subject but a key of its own: it signs
// nothing the fake serves.
std::string same_subject_impostor() {
  const std::string ca_text = file_text(test::test_pki().ca_file);
  BIO* in = BIO_new_mem_buf(ca_text.data(), static_cast<int>(ca_text.size()));
  X509* ca = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Version value 2 is X.509 v3, the version that may carry the key-id extension added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
  // Valid from an hour ago to an hour ahead, so its dates do not stop it being used.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_subject_name(cert, X509_get_subject_name(ca));
  // Issuer equals subject: a self-signed root that matches the test CA by name alone.
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  X509_set_pubkey(cert, key);
  // Its own key id, so a chain names it as no issuer of the served certificate.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // "hash" derives the identifier from this certificate's own public key.
  X509_EXTENSION* key_id = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
  X509_add_ext(cert, key_id, -1);
  X509_EXTENSION_free(key_id);
  // Signed with its new key, not the CA's.
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so the string is built from the length it
  // reports.
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  return pem;
}

}  // namespace

// However the CA file is made up, the client trusts exactly its certificates: among many roots,
// behind another root with the same subject, after a block that is no certificate; a file
// without a certificate trusts nothing.
TEST(Downloader, ExtraCaFileIsTrustedWhateverElseItHolds) {
  HttpsFake fake;
  fake.respond("GET", "/x", 200, "x");
  const std::string ca = file_text(test::test_pki().ca_file);
  const std::string key = file_text(test::test_pki().server_key);
  // The system's bundle supplies many real roots; the assert makes sure it holds certificates, so
  // the "after the system's roots" case tests something.
  const std::string other_roots = file_text("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_NE(other_roots.find("BEGIN CERTIFICATE"), std::string::npos);
  struct Case {
    std::string name;
    std::string text;
    bool trusted;
  };
  // Every trusted case ends with the CA; one puts a root with the CA's subject first, so a look-up
  // by name alone would find the wrong key. The untrusted ones hold no usable CA: the impostor
  // alone, a private key, or nothing.
  const std::vector<Case> cases = {
      {"the CA alone", ca, true},
      {"after the system's roots", other_roots + ca, true},
      {"after a root with its subject", same_subject_impostor() + ca, true},
      {"after a private key", key + ca, true},
      {"a root with its subject only", same_subject_impostor(), false},
      {"no certificate", key, false},
      {"empty", "", false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "ca.pem";
    {
      // The stream closes at the end of this block, so the file is complete before the client
      // reads it.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    DownloaderOptions options;
    options.extra_ca_file = file;
    options.connect_to = fake.connect_to_all();
    // A new client per case, since a client reads its roots when it is created.
    const auto downloader = Downloader::create(options).value();
    const auto response = downloader.fetch(Request::get(std::string(kMeta) + "/x"));
    EXPECT_EQ(response.has_value() && response->status == 200, c.trusted);
  }
}

// "/slow" sends 64 KiB in 16 pieces of 4096 bytes, 40 ms apart, over 600 ms in all; the flag is
// raised at 150 ms, mid-body. The request carrying the client's cancel check ends with
// download_cancelled(), not with a partial body.
TEST_F(DownloaderTest, CancelCheckStopsOnlyTheRequestThatAsksIt) {
  fake.on("GET", "/slow", [](const FakeRequest&) {
    FakeResponse r;
    r.body = std::string(64 * 1024, 'z');
    r.piece_size = 4096;
    r.piece_delay = std::chrono::milliseconds(40);
    return r;
  });
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    client.cancel->store(true);
  });
  auto cancellable = Request::get(std::string(kMeta) + "/slow");
  cancellable.cancelled = client.cancel_check();
  const auto stopped = downloader.fetch(cancellable);
  canceller.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), download_cancelled());

  // A request without a cancel check runs to its end while the flag is raised.
  const auto finished = fetch(Request::get(std::string(kMeta) + "/slow"));
  EXPECT_EQ(finished.body.size(), 64u * 1024);
}

}  // namespace
}  // namespace kyv::downloads
