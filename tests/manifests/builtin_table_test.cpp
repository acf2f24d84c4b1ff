// The build step that turns the mod table into the built-in text refuses a broken table with the
// line at fault, so a bad edit fails the build instead of shipping a wrong manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "processes/run_bounded.hpp"
#include "temp_dir.hpp"

namespace {

// The generator is built beside this test program.
std::filesystem::path generator() {
  // Reads /proc/self/exe, so this works only where procfs is mounted. The generator must sit in
  // the same directory as this test binary.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kyv_make_builtin_manifest";
}

constexpr std::string_view kHeader =
    "@schemaVersion\t1\n@packId\tp\n@packName\tP\n@packVersion\t1.0.0\n@minecraftVersion\t1.21.1\n"
    "@loader\tneoforge\n@loaderVersion\t21.1.238\n@javaMajorVersion\t21\n@server.name\tS\n"
    "@server.address\t{gameAddress}\n";
// The thirteen column names, in the one order the generator accepts.
constexpr std::string_view kColumns =
    "id\tdisplayName\tversion\tfileName\tfileSize\tsha256\tside\ttoggleable\tenabled\tdefaultEnabled\t"
    "excludePlatforms\tdependencies\tlicense\n";

struct TableCase {
  const char* name;
  std::string table;
  std::string message;  // empty: accepted
};

class BuiltinTable : public testing::TestWithParam<TableCase> {};

TEST_P(BuiltinTable, BrokenTablesAreRefusedWithTheirLine) {
  kyv::test::TempDir dir;
  kyv::test::write_file(dir / "mods.tsv", GetParam().table);
  kyv::processes::SpawnOptions options;
  options.program = generator();
  options.arguments = {(dir / "mods.tsv").string(), (dir / "out.cpp").string()};
  // The generator takes the table path and the output path as its two arguments.
  auto run = kyv::processes::run_bounded(options, {});
  ASSERT_TRUE(run) << run.error().message << " " << run.error().detail.value_or("");
  // An accepted table exits with 0 and writes a file that contains the entry for id a.
  if (GetParam().message.empty()) {
    EXPECT_EQ(run->status.code, 0) << run->standard_error;
    EXPECT_NE(kyv::test::read_file(dir / "out.cpp").find("\"id\": \"a\""), std::string::npos);
    return;
  }
  // A refused table exits with 1, prints exactly "path:line: message" on standard error, and
  // leaves no output file behind.
  EXPECT_EQ(run->status.code, 1);
  EXPECT_EQ(run->standard_error, (dir / "mods.tsv").string() + ":" + GetParam().message + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
}

INSTANTIATE_TEST_SUITE_P(
    Generator, BuiltinTable,
    testing::Values(
        TableCase{"accepted",
                  std::string(kHeader) + std::string(kColumns) + "a\t?\t?\t?\t?\t?\tboth\t-\ttrue\t-\t-\t?\t?\n", ""},
        TableCase{"ids_out_of_order",
                  std::string(kHeader) + std::string(kColumns) + "b\t?\t?\t?\t?\t?\tboth\t-\ttrue\t-\t-\t?\t?\n" +
                      "a\t?\t?\t?\t?\t?\tboth\t-\ttrue\t-\t-\t?\t?\n",
                  "13: ids must be unique and in ascending order"},
        TableCase{"cell_missing",
                  std::string(kHeader) + std::string(kColumns) + "a\t?\t?\t?\t?\t?\tboth\t-\ttrue\t-\t-\t?\n",
                  "12: expected 13 cells, found 12"},
        TableCase{"bad_side",
                  std::string(kHeader) + std::string(kColumns) + "a\t?\t?\t?\t?\t?\tBoth\t-\ttrue\t-\t-\t?\t?\n",
                  "12: side must be client, server or both"},
        TableCase{"columns_reordered",
                  std::string(kHeader) + "displayName\tid\tversion\tfileName\tfileSize\tsha256\tside\ttoggleable\t"
                                         "enabled\tdefaultEnabled\texcludePlatforms\tdependencies\tlicense\n",
                  "11: expected the column names of the mod table"},
        TableCase{"header_missing", std::string(kColumns), "1: missing header @schemaVersion"}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

}  // namespace
