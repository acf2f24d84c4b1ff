#pragma once
// Whole-file reading and writing for the launcher's own JSON files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kyv::json {

// The whole file as text; bytes that are not UTF-8 are an error (illegal_byte_sequence). NUL is
// valid UTF-8 and left to the JSON reader.
[[nodiscard]] std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` to it.
[[nodiscard]] std::error_code write_text_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh name beside `target` for writing it through a rename: the target's file name, a random
// part and ".part" (two writers never share one).
[[nodiscard]] std::filesystem::path unique_part_path(const std::filesystem::path& target);

}  // namespace kyv::json
