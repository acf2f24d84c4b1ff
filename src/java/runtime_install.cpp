/*
 * Puts a downloaded runtime archive in place as the managed runtime in two steps that must run in
 * order. unpack_runtime empties and refills the staging folder within a size bound from
 * unpacked_bound, makes the found program executable, and returns its path relative to staging.
 * swap_in_runtime then moves the current runtime aside, renames staging into its place, and joins
 * that relative path onto the final folder. restore_interrupted_swap repairs the state left when a
 * process stops between those two renames.
 */
#include "java/runtime_install.hpp"

#include <algorithm>
#include <exception>

#include "error/error_codes.hpp"
#include "java/java_detection.hpp"
#include "java/runtime_archive.hpp"

namespace kyv::java {
namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

// The product saturates at UINT64_MAX instead of wrapping, and the floor then raises small
// results. With factor 16, a 200 MiB archive gives 3200 MiB, while a 10 MiB archive gives 160 MiB
// and is raised to the 1 GiB floor. A factor of 0 gives 0, so the floor alone applies.
std::uint64_t unpacked_bound(std::uint64_t archive_bytes, const UnpackBound& bound) {
  const auto multiple =
      archive_bytes > UINT64_MAX / std::max<std::uint64_t>(bound.factor, 1) ? UINT64_MAX : archive_bytes * bound.factor;
  return std::max(multiple, bound.floor);
}

Result<fs::path> unpack_runtime(const fs::path& runtime_folder, const fs::path& archive, const UnpackBound& bound) {
  const auto staging = runtime_folder / kStagingFolderName;
  std::error_code ec;
  if (exists_here(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return fail(error::io_error("очистить временную Java", ec));
  }
  fs::create_directories(staging, ec);
  if (ec) return fail(error::io_error("создать папку Java", ec));

  // An archive that cannot be looked at is refused by the unpacking itself.
  const auto archive_bytes = fs::file_size(archive, ec);
  // When the size cannot be read, 0 is passed, so the bound is the floor alone.
  const auto max_bytes = unpacked_bound(ec ? 0 : archive_bytes, bound);
  // Anything the unpacking throws derived from std::exception becomes JAVA_EXTRACTION_TASK rather
  // than leaving this function.
  try {
    if (auto unpacked = extract_java_tar_gz(archive, staging, max_bytes); !unpacked) {
      return fail(std::move(unpacked.error()));
    }
  } catch (const std::exception& e) {
    return fail(listed_error("JAVA_EXTRACTION_TASK").with_detail_str(e.what()));
  }

  const auto java = find_runtime_program(staging);
  if (!java) {
    return fail(listed_error("JAVA_EXECUTABLE_MISSING"));
  }
  const auto status = fs::status(*java, ec);
  if (ec) return fail(error::io_error("проверить права Java", ec));
  // The union with 0755 keeps every bit already set and only adds read and execute for all, plus
  // write for the owner.
  fs::permissions(*java, status.permissions() | fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return fail(error::io_error("разрешить запуск Java", ec));

  auto relative = java->lexically_relative(staging);
  // An empty result or a leading ".." means the found program does not lie below staging, so
  // staging cannot be the prefix of its path.
  if (relative.empty() || *relative.begin() == "..") {
    return fail(listed_error("JAVA_PATH_INVALID").with_detail_str("prefix not found"));
  }
  return relative;
}

Result<fs::path> swap_in_runtime(const fs::path& runtime_folder, const fs::path& relative_java,
                                 const fs::path& archive) {
  const auto staging = runtime_folder / kStagingFolderName;
  const auto final_folder = runtime_folder / kManagedRuntimeFolder;
  const auto previous = runtime_folder / kPreviousFolderName;
  std::error_code ec;
  if (exists_here(previous)) {
    fs::remove_all(previous, ec);
    if (ec) return fail(error::io_error("очистить предыдущую Java", ec));
  }
  // The current runtime must be moved aside before staging can take its name.
  if (exists_here(final_folder)) {
    fs::rename(final_folder, previous, ec);
    if (ec) return fail(error::io_error("подготовить обновление Java", ec));
  }
  fs::rename(staging, final_folder, ec);
  if (ec) {
    // A failed second rename puts the former runtime back; an error from that rename is ignored,
    // and the first error is reported.
    if (exists_here(previous)) {
      std::error_code ignored;
      fs::rename(previous, final_folder, ignored);
    }
    return fail(error::io_error("установить Java", ec));
  }
  std::error_code ignored;
  // The new runtime already stands here, so failures to remove the former runtime or the archive
  // are ignored.
  if (exists_here(previous)) fs::remove_all(previous, ignored);
  fs::remove(archive, ignored);
  return final_folder / relative_java;
}

bool restore_interrupted_swap(const fs::path& runtime_folder) {
  const auto final_folder = runtime_folder / kManagedRuntimeFolder;
  const auto previous = runtime_folder / kPreviousFolderName;
  std::error_code ec;
  // Acts only when the final name is wholly absent (not even a dangling link) and the previous
  // name is a real folder, not a link.
  if (fs::symlink_status(final_folder, ec).type() != fs::file_type::not_found) return false;
  if (fs::symlink_status(previous, ec).type() != fs::file_type::directory) return false;
  fs::rename(previous, final_folder, ec);
  return !ec;
}

}  // namespace kyv::java
