// Making the server's manifest current, against a local HTTPS server under the real host name.
#include "lib/remote_manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "kyv/deployment.hpp"
#include "lib/app_state.hpp"
#include "manifests/builtin_manifest.hpp"
#include "started_state.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::lib {
namespace {

// Each test starts a fresh app state whose manifest source is the fake server, before
// refresh_remote_manifest is called.
class RemoteManifest : public ::testing::Test {
 protected:
  void SetUp() override { state = init_app_state(test::start_options(tmp.path(), fake)).value(); }

  std::vector<std::string> later_lines() const { return test::later_log_lines(*state); }

  test::TempDir tmp;
  test::HttpsFake fake;
  std::shared_ptr<AppState> state;
};

// The served manifest differs from the local one only in its change log, yet it replaces the
// current manifest. The logged version, 1.7.1, is the one shared by both.
TEST_F(RemoteManifest, TheServersManifestBecomesCurrentEvenAtTheSameVersion) {
  auto manifest = manifests::local_manifest().value();
  manifest.change_log = {"только сервер"};
  fake.respond("GET", test::kManifestPath, 200, manifests::serialize_manifest_pretty(manifest));
  refresh_remote_manifest(*state);
  EXPECT_EQ(state->manifest.copy(), manifest);
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[INFO] Remote modpack manifest loaded: 1.7.1"});
}

// A 503 response leaves the local manifest in place and writes one WARN line with the fetch
// error's message.
TEST_F(RemoteManifest, AFailedFetchKeepsTheCurrentManifestAfterOneWarning) {
  fake.respond("GET", test::kManifestPath, 503, "");
  refresh_remote_manifest(*state);
  EXPECT_EQ(state->manifest.copy(), manifests::local_manifest().value());
  EXPECT_EQ(later_lines(), std::vector<std::string>{"[WARN] Remote manifest unavailable, local fallback kept: "
                                                    "Сервер manifest временно недоступен"});
}

}  // namespace
}  // namespace kyv::lib
