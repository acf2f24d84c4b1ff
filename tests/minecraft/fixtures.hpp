#pragma once
// The publisher's real data kept beside the tests (see fixtures/SOURCES.md).
#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.hpp"

namespace kyv::minecraft::test {

inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

inline std::string read_fixture(std::string_view name) { return kyv::test::read_file(fixture_path(name)); }

}  // namespace kyv::minecraft::test
