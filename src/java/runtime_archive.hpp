#pragma once
// Unpacking the Java vendor's runtime archive (gzip-compressed tar) into a folder of our own.
#include <cstdint>
#include <filesystem>

#include "error/launcher_error.hpp"

namespace kyv::java {

// Unpacks every entry below `destination` (which must exist). Entry paths are taken relative to
// it: leading "/" and "." components are dropped; a ".." component stops the unpacking with
// JAVA_PATH_TRAVERSAL. Nothing is written through a link that leads out of the folder, hard links
// must point inside it, set-user/set-group/sticky bits, owners and extended attributes are not
// restored, and device or FIFO entries are skipped. Damaged input is INVALID_JAVA_ENTRY
// "Не удалось прочитать архив Java"; an entry that cannot be placed, or any byte that cannot be
// written, is INVALID_JAVA_ENTRY "Не удалось распаковать архив Java", or INSUFFICIENT_SPACE
// naming `destination` when its drive is full. Files whose sizes add up to more than `max_bytes`
// are JAVA_ARCHIVE_TOO_LARGE before the entry that passes the bound is written. Entries unpacked
// before an error stay.
[[nodiscard]] Result<void> extract_java_tar_gz(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination, std::uint64_t max_bytes);

}  // namespace kyv::java
