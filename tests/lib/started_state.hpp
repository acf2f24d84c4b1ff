#pragma once
// How the command tests start a launcher: its data folder in a temporary folder, its download
// client trusting the test CA and reaching every real host name at the local HTTPS fake.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "https_fake.hpp"
#include "lib/app_state.hpp"
#include "test_ca.hpp"

namespace kyv::test {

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

}  // namespace kyv::test
