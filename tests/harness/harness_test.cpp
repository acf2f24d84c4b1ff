// The test support itself, shown working with real parts: libcurl reaching the HTTPS fake under a
// real host name through the test CA, the Secret Service of the desktop runner, the fake java.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_java.hpp"
#include "https_fake.hpp"
#include "temp_dir.hpp"
#include "test_ca.hpp"

extern char** environ;

namespace kyv::test {
namespace {

// Outcome of one transfer: the libcurl result code, the HTTP status read afterwards (libcurl
// reports 0 when no response arrived) and the received body.
struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Each `connect_to` entry is a CURLOPT_CONNECT_TO mapping that redirects the real host name to the
// fake's address, so the URL, SNI and certificate check keep the real name. Only the test CA file
// is trusted. Both lists are freed only after the transfer, because libcurl reads them while it
// runs.
CurlResult curl_get(const std::string& url, const std::vector<std::string>& connect_to,
                    const std::vector<std::string>& headers = {}) {
  CurlResult out;
  CURL* curl = curl_easy_init();
  curl_slist* map = nullptr;
  for (const auto& entry : connect_to) map = curl_slist_append(map, entry.c_str());
  curl_slist* head = nullptr;
  for (const auto& h : headers) head = curl_slist_append(head, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, map);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, head);
  curl_easy_setopt(curl, CURLOPT_CAINFO, test_pki().ca_file.c_str());
  // Keeps libcurl from using signals for its timeouts, which is required when a process runs
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A short connect limit makes an unmapped or unreachable host fail quickly instead of stalling
  // the test.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  // The unary plus turns the captureless lambda into a plain function pointer, which the variadic
  // setopt needs. Returning `s * n` tells libcurl that every byte was taken.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(p, s * n);
        return s * n;
      });
  out.code = curl_easy_perform(curl);
  // Asked after the transfer so the status is known even when `code` is an error.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(map);
  curl_slist_free_all(head);
  curl_easy_cleanup(curl);
  return out;
}

TEST(HttpsFakeHarness, ReachedUnderRealHostNamesWithTheTestCa) {
  HttpsFake fake;
  // `serve` with a full URL binds the route to that host. The request below still matches with its
  // query string, which is recorded separately.
  fake.serve("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", "{\"versions\":[]}");
  fake.respond("GET", "/any-host", 418, "teapot");

  auto hit = curl_get("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json?x=1",
                      {fake.connect_to("piston-meta.mojang.com")});
  ASSERT_EQ(hit.code, CURLE_OK) << curl_easy_strerror(hit.code);
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body, "{\"versions\":[]}");

  // A host-bound route does not answer for another host.
  auto other = curl_get("https://libraries.minecraft.net/mc/game/version_manifest_v2.json", fake.connect_to_all());
  // The path exists only under piston-meta, so the same path on another mapped host gets 404.
  EXPECT_EQ(other.status, 404);
  // `respond` with a bare path answers on any host.
  EXPECT_EQ(curl_get("https://api.adoptium.net/any-host", fake.connect_to_all()).status, 418);

  const auto requests = fake.requests();
  // All three requests are counted, the 404 one included.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].host, "piston-meta.mojang.com");
  EXPECT_EQ(requests[0].query, "x=1");
  EXPECT_EQ(requests[0].method, "GET");
}

TEST(HttpsFakeHarness, HostOutsideTheMapIsNeverReached) {
  HttpsFake fake;
  fake.serve("/f", "x");
  // Only piston-meta is mapped: libraries.minecraft.net resolves (or fails) on its own and never
  // lands on the fake.
  auto miss = curl_get("https://libraries.minecraft.net/f", {fake.connect_to("piston-meta.mojang.com")});
  EXPECT_NE(miss.code, CURLE_OK);
  EXPECT_EQ(fake.count("/f"), 0u);
}

TEST(HttpsFakeHarness, WithoutTheTestCaTheCertificateIsRefused) {
  HttpsFake fake;
  fake.serve("/f", "x");
  CURL* curl = curl_easy_init();
  curl_slist* map = curl_slist_append(nullptr, fake.connect_to("piston-meta.mojang.com").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, "https://piston-meta.mojang.com/f");
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, map);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The body is discarded; only the verification result matters here.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  // No CAINFO is set, so libcurl uses its default trust store, which does not hold the test CA.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_PEER_FAILED_VERIFICATION);
  curl_slist_free_all(map);
  curl_easy_cleanup(curl);
}

TEST(HttpsFakeHarness, RangesAndCutOffBodies) {
  HttpsFake fake;
  fake.serve("/file", "0123456789");
  fake.on("GET", "/cut", [](const FakeRequest&) {
    FakeResponse r;
    r.body = std::string(1000, 'a');
    r.cut_after = 100;
    return r;
  });
  const auto map = fake.connect_to_all();
  // A 10-byte body requested from offset 4 yields 206 with bytes 4 to 9, "456789". Offset 10
  // equals the length, so it is unsatisfiable (416).
  auto tail = curl_get("https://libraries.minecraft.net/file", map, {"Range: bytes=4-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "456789");
  EXPECT_EQ(curl_get("https://libraries.minecraft.net/file", map, {"Range: bytes=10-"}).status, 416);
  auto cut = curl_get("https://libraries.minecraft.net/cut", map);
  // The fake promises 1000 bytes but closes after `cut_after` = 100, which libcurl reports as a
  // partial file.
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body.size(), 100u);
  EXPECT_EQ(fake.requests().at(0).header("Range"), "bytes=4-");
}

TEST(DesktopSessionHarness, SecretServiceStoresAndReadsBack) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "run the tests through tests/support/desktop-session.sh";
  // libsecret ends the attribute list with a null-named entry; the trailing zero and null fields
  // are reserved.
  static const SecretSchema schema = {"org.kyv.TestSchema",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "harness", "s3cr3t", nullptr,
                                                     &error, "service", "kyv.test", "account", "harness", nullptr);
  ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");
  gchar* value =
      secret_password_lookup_sync(&schema, nullptr, &error, "service", "kyv.test", "account", "harness", nullptr);
  ASSERT_NE(value, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_STREQ(value, "s3cr3t");
  secret_password_free(value);
  // Clearing the item leaves the collection as it was, so a rerun starts without it.
  EXPECT_TRUE(
      secret_password_clear_sync(&schema, nullptr, &error, "service", "kyv.test", "account", "harness", nullptr));
}

TEST(FakeJavaHarness, RecordsArgumentsEnvironmentAndPrintsItsBanner) {
  TempDir dir;
  FakeJavaOptions options;
  options.stdout_text = "hello\n";
  options.exit_code = 3;
  FakeJava java(dir.path() / "jdk", options);

  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard error goes into the pipe's write end, and the child closes its copy of
  // the read end.
  posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipes[0]);
  // `addchdir_np` is a glibc extension; it sets the child's working folder, checked later as
  // `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  std::vector<std::string> args = {java.executable().string(), "-version", "with space", "line\nfeed"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env_entry = "KYV_TALMA_GAME_TICKET=ticket";
  // The child gets only this one variable, so the recorded environment is exactly what was passed.
  char* envp[] = {env_entry.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so `read` sees end of file once the child exits.
  close(pipes[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(pipes[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(pipes[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);

  EXPECT_EQ(WEXITSTATUS(wstatus), 3);
  // The version banner is expected on standard error, which is where `java -version` prints it.
  EXPECT_NE(err.find("openjdk version \"21.0.5\""), std::string::npos);
  const auto runs = java.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The recorded arguments keep the embedded space and show the newline escaped as backslash-n.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-version", "with space", "line\\nfeed"}));
  EXPECT_EQ(runs[0].env.at("KYV_TALMA_GAME_TICKET"), "ticket");
  EXPECT_EQ(runs[0].cwd, dir.path());
}

}  // namespace
}  // namespace kyv::test
