/*
 * Checks free space before writes by probing the file system of a path's nearest existing
 * ancestor. Both checks pass when the probe answers nothing or enough. Otherwise they return
 * INSUFFICIENT_SPACE, differing only in the detail's unit and wording.
 */
#include "lib/disk_space.hpp"

#include <fmt/format.h>

#include "error/error_codes.hpp"

namespace kyv::lib {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ull * 1024;

// The path itself or its nearest ancestor that exists, links followed (a dangling link counts as
// missing). The path as given when nothing on its way exists.
fs::path nearest_existing(const fs::path& path) {
  fs::path current = path;
  while (true) {
    std::error_code ec;
    const auto status = fs::status(current, ec);
    // Any status error or a missing entry moves the search up one level.
    if (!ec && status.type() != fs::file_type::not_found) return current;
    auto parent = current.parent_path();
    // The root's parent is itself, and a relative path's chain ends empty. In either case the
    // original path goes to the probe unchanged.
    if (parent.empty() || parent == current) return path;
    current = std::move(parent);
  }
}

}  // namespace

Result<void> ensure_disk_space(const fs::path& path, std::uint64_t required, const SpaceProbe& probe) {
  const auto available = probe(nearest_existing(path));
  // An unknown amount passes, so no install is blocked on a probe that cannot answer.
  if (!available || *available >= required) return {};
  return fail(listed_error({"INSUFFICIENT_SPACE", "Недостаточно свободного места для установки"})
                  .with_detail_str(fmt::format("требуется не менее {} ГБ", required / kGiB))
                  .with_recommendation("Освободите место или выберите другую папку."));
}

Result<void> ensure_folder_space(const fs::path& folder, std::uint64_t required, const SpaceProbe& probe) {
  const auto available = probe(nearest_existing(folder));
  if (!available || *available >= required) return {};
  return fail(listed_error({"INSUFFICIENT_SPACE", "Недостаточно свободного места для установки"})
                  .with_detail_str(fmt::format("требуется не менее {} МБ в папке {}", required / kMiB, folder.string()))
                  .with_recommendation("Освободите место на диске и повторите."));
}

}  // namespace kyv::lib
