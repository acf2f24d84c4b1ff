// A Java runtime archive (gzip-compressed tar from the network) unpacked into a fresh folder:
// whatever it holds, nothing may land outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "java/runtime_archive.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("kyv-fuzz-tar-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "sandbox" / "staging");
  const fs::path archive = root / "temurin-21.tar.gz";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // An input that declares gigabytes is refused before it is written, as a real one is.
  constexpr std::uint64_t kBound = 64ull * 1024 * 1024;
  (void)kyv::java::extract_java_tar_gz(archive, root / "sandbox" / "staging", kBound);
  // The staging folder's parent holds nothing else, and the archive's folder nothing new.
  for (const auto& entry : fs::directory_iterator(root / "sandbox")) {
    if (entry.path() != root / "sandbox" / "staging") std::abort();
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path() != archive && entry.path() != root / "sandbox") std::abort();
  }
  fs::remove_all(root, ec);
  return 0;
}
