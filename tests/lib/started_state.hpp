#pragma once
// How the command tests start a launcher: its data folder in a temporary folder, its download
// client trusting the test CA and reaching every real host name at the local HTTPS fake.
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "https_fake.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "test_ca.hpp"

namespace kyv::test {

// Where the built-in configuration fetches the server's modpack manifest, on the web host.
inline const std::string kManifestPath = "/launcher/modpack.manifest.json";

inline lib::StartOptions start_options(const std::filesystem::path& data_home, const HttpsFake& fake) {
  lib::StartOptions options;
  options.environment = platform::Environment({{"XDG_DATA_HOME", data_home.string()}});
  options.downloader.extra_ca_file = test_pki().ca_file;
  options.downloader.connect_to = fake.connect_to_all();
  return options;
}

// The launcher log's lines after its first, without their time stamps.
inline std::vector<std::string> later_log_lines(const lib::AppState& state) {
  std::vector<std::string> out;
  const auto lines = state.log->recent();
  for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find(' ') + 1));
  return out;
}

// Sends one command of the standard table as the page does; the future holds its reply.
inline std::future<models::CommandReply> start_command(const std::shared_ptr<lib::AppState>& state,
                                                       const std::string& name, const std::string& args) {
  auto promise = std::make_shared<std::promise<models::CommandReply>>();
  auto future = promise->get_future();
  lib::dispatch_command(state, lib::CommandTable::standard(), name, args,
                        [promise](models::CommandReply reply) { promise->set_value(std::move(reply)); });
  return future;
}

}  // namespace kyv::test
