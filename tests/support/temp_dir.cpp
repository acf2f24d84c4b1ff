/*
 * Gives each test its own folder, made by mkdtemp under the system temp folder, and removes it
 * with everything inside when the TempDir is destroyed. Also provides whole-file write and read
 * helpers that record a gtest failure instead of throwing, so a test goes on and reports it.
 */
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace kyv::test {

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path() / "kyv-test-XXXXXX";
  std::string pattern = base.string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer rather
  // than the string's own data.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = std::filesystem::path(buf.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only trees behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adding owner rwx to each real folder lets remove_all list and delete its entries; links are
    // skipped so nothing outside the tree has its permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    }
  }
  // Every error goes to ec, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Missing parent folders are made first; if that fails, the stream check below reports the write
  // as failed.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kyv::test
