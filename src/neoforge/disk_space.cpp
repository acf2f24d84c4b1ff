/*
 * Checks free space on the volume that holds a path. nearest_existing walks up to a path that
 * exists, leads matches mount points component by component, and ensure_disk_space keeps the
 * longest matching mount point before comparing its available bytes with the requirement.
 */
#include "neoforge/disk_space.hpp"

#include <fmt/format.h>

namespace kyv::neoforge {
namespace fs = std::filesystem;

namespace {

// Used only to show the requirement in whole GiB; the division truncates, so 4.5 GiB shows as 4.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

fs::path nearest_existing(const fs::path& path) {
  fs::path current = path;
  while (true) {
    std::error_code ec;
    const auto status = fs::status(current, ec);
    if (!ec && status.type() != fs::file_type::not_found) return current;
    auto parent = current.parent_path();
    // At the root with nothing found, the original path is returned so the volume match still runs
    // on it.
    if (parent.empty() || parent == current) return path;
    current = std::move(parent);
  }
}

// Component by component: "/Volumes/Game" does not lead "/Volumes/GameData/x".
bool leads(const fs::path& mount_point, const fs::path& path) {
  auto p = path.begin();
  for (auto m = mount_point.begin(); m != mount_point.end(); ++m, ++p) {
    // A path such as "/Volumes/" yields "/", "Volumes" and then an empty last element, which must
    // not demand a matching element in the path.
    if (m->empty()) continue;  // a trailing separator of the mount point
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

}  // namespace

Result<void> ensure_disk_space(const fs::path& path, std::uint64_t required,
                               std::span<const platform::MountedVolume> volumes) {
  const auto target = nearest_existing(path);
  const platform::MountedVolume* chosen = nullptr;
  for (const auto& volume : volumes) {
    if (!leads(volume.mount_point, target)) continue;
    // The >= lets a later mount point of equal length win; length is that of the native string.
    if (chosen == nullptr || volume.mount_point.native().size() >= chosen->mount_point.native().size()) {
      chosen = &volume;
    }
  }
  // A path under no listed volume passes, so an empty volume list lets every path pass.
  if (chosen == nullptr || chosen->available_bytes >= required) return {};
  return fail(LauncherError("INSUFFICIENT_SPACE", "Недостаточно свободного места для установки")
                  .with_detail_str(fmt::format("требуется не менее {} ГБ", required / kGiB))
                  .with_recommendation("Освободите место или выберите другую папку."));
}

Result<void> ensure_disk_space(const fs::path& path, std::uint64_t required) {
  return ensure_disk_space(path, required, platform::mounted_volumes());
}

}  // namespace kyv::neoforge
