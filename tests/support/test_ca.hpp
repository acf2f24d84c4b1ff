#pragma once
// A certificate authority made at test time, and one server certificate signed by it that names
// every host the launcher talks to. Tests hand `ca_file` to the download client (curl reads no
// CA from the environment) and serve `server_cert`/`server_key` from local HTTPS fakes.
#include <filesystem>
#include <string>
#include <vector>

namespace kyv::test {

struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Made once per test process, in a folder removed at exit.
[[nodiscard]] const TestPki& test_pki();

// The exact host names the server certificate names (wildcards excluded).
[[nodiscard]] const std::vector<std::string>& test_hosts();

}  // namespace kyv::test
