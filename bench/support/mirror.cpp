/*
 * Builds the benchmark mirror's content and the helpers rounds share. Digests use the launcher's
 * own hashing, and bodies come from a seeded 64-bit generator. Every publish variant goes through
 * publish, which takes the SHA-1 and size before the bytes are handed to the HTTPS fake, then
 * returns the file's description. The work-folder, timing and median helpers are plain
 * standard-library and POSIX calls.
 */
#include "mirror.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "downloads/digest.hpp"

namespace kyv::bench {

std::string sha1_of(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha1);
  state.update(bytes);
  return std::move(state).finish();
}

std::string sha256_of(std::string_view bytes) {
  downloads::HashState state(downloads::HashKind::sha256);
  state.update(bytes);
  return std::move(state).finish();
}

std::string random_bytes(std::size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  std::size_t at = 0;
  // Whole 8-byte words first, then the tail byte by byte from further draws. For example, size 20
  // takes two words (16 bytes) and four single draws. The same seed gives the same bytes.
  for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, sizeof word);
  }
  for (; at < size; ++at) bytes[at] = static_cast<char>(random());
  return bytes;
}

MirrorFile publish(test::HttpsFake& server, std::string url, std::filesystem::path relative, std::string bytes) {
  // Braced initialization evaluates left to right, so the digest and size are read from `bytes`
  // before it is moved into the server below.
  MirrorFile file{std::move(url), std::move(relative), sha1_of(bytes), bytes.size(), {}};
  server.serve(file.url, std::move(bytes));
  return file;
}

MirrorFile publish_sha256(test::HttpsFake& server, std::string url, std::filesystem::path relative, std::string bytes) {
  // Taken before `bytes` is moved into publish, which leaves it empty.
  const auto sha256 = sha256_of(bytes);
  auto file = publish(server, std::move(url), std::move(relative), std::move(bytes));
  file.sha256 = sha256;
  return file;
}

MirrorFile publish_object(test::HttpsFake& server, std::string_view base, std::string bytes) {
  const std::string sha1 = sha1_of(bytes);
  // The first two hex characters name the subfolder, so the address and the landing place share
  // one relative path.
  const std::string relative = sha1.substr(0, 2) + "/" + sha1;
  return publish(server, std::string(base) + "/" + relative, relative, std::move(bytes));
}

std::filesystem::path make_work_folder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so `pattern` then holds
  // the real name.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error-code overload never throws; a missing folder or a failed removal is ignored.
  std::filesystem::remove_all(folder, ec);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For {3,1,2} this gives 2; for {4,1,3,2} it gives (2+3)/2 = 2.5.
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace kyv::bench
