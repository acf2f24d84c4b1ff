// A native-library jar (a ZIP from the network) unpacked into a fresh folder: whatever it holds,
// nothing may land outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "minecraft/native_extraction.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("kyv-fuzz-zip-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "natives");
  const fs::path jar = root / "input.jar";
  std::ofstream(jar, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const std::vector<std::string> exclude = {"META-INF/"};
  (void)kyv::minecraft::extract_native_jar(jar, root / "natives", exclude);
  // Only the jar and the natives folder may exist beside each other.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path() != jar && entry.path() != root / "natives") std::abort();
  }
  for (const auto& entry : fs::recursive_directory_iterator(root / "natives")) {
    if (entry.is_symlink()) std::abort();
  }
  fs::remove_all(root, ec);
  return 0;
}
