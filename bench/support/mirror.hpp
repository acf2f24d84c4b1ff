#pragma once
// A local HTTPS mirror for benchmarks: generated, incompressible files served under real host
// names by the test HTTPS fake, each known by its address, its place below an output folder,
// its SHA-1 and its size.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "https_fake.hpp"

namespace kyv::bench {

using Clock = std::chrono::steady_clock;

struct MirrorFile {
  std::string url;
  std::filesystem::path relative;  // where it lands below an output folder
  std::string sha1;
  std::size_t size = 0;
  // Set for files checked by SHA-256 (the pack's mods, the loader's installer): the reference
  // checks these with sha256sum instead of sha1sum.
  std::string sha256;
};

[[nodiscard]] std::string sha1_of(std::string_view bytes);
[[nodiscard]] std::string sha256_of(std::string_view bytes);

// `size` bytes that no compressor shrinks.
[[nodiscard]] std::string random_bytes(std::size_t size, std::mt19937_64& random);

// Serves `bytes` at `url` ("https://host/path") and describes the file.
MirrorFile publish(test::HttpsFake& server, std::string url, std::filesystem::path relative, std::string bytes);

// The same for a file checked by SHA-256.
MirrorFile publish_sha256(test::HttpsFake& server, std::string url, std::filesystem::path relative, std::string bytes);

// Serves `bytes` as an asset object does: "<base>/<ab>/<sha1>", landing at "<ab>/<sha1>".
MirrorFile publish_object(test::HttpsFake& server, std::string_view base, std::string bytes);

// A fresh folder under the temporary folder, named after `prefix`; empty on failure.
[[nodiscard]] std::filesystem::path make_work_folder(std::string_view prefix);

// Removes `folder` and everything below it; a folder that is not there is fine.
void remove_folder(const std::filesystem::path& folder);

[[nodiscard]] double seconds_since(Clock::time_point start);
[[nodiscard]] double median(std::vector<double> values);

}  // namespace kyv::bench
