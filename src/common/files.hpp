#pragma once
// Whole-file reading and writing, and the names of files written through a rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kyv::common {

// The whole file as text; bytes that are not UTF-8 are an error (illegal_byte_sequence). NUL is
// valid UTF-8 and left to the JSON reader.
[[nodiscard]] std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` to it.
[[nodiscard]] std::error_code write_text_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh name beside `target` for writing it through a rename: the target's file name, a random
// part and ".part" (two writers never share one).
[[nodiscard]] std::filesystem::path unique_part_path(const std::filesystem::path& target);

// The path's file name when it is a real name in UTF-8, else `fallback`.
[[nodiscard]] std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);

// The target's file name plus ".part", beside it ("download.part" for a name that is not UTF-8):
// the one stable name a resumable download continues from.
[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& target);

}  // namespace kyv::common
