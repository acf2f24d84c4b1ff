#include "java/runtime_install.hpp"

#include <exception>

#include "error/error_codes.hpp"
#include "java/java_detection.hpp"
#include "java/runtime_archive.hpp"
#include "platform/os.hpp"

namespace kyv::java {
namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

Result<fs::path> unpack_runtime(const fs::path& runtime_folder, const fs::path& archive) {
  const auto staging = runtime_folder / kStagingFolderName;
  std::error_code ec;
  if (exists_here(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return fail(error::io_error("очистить временную Java", ec));
  }
  fs::create_directories(staging, ec);
  if (ec) return fail(error::io_error("создать папку Java", ec));

  try {
    if (auto unpacked = extract_java_tar_gz(archive, staging); !unpacked) return fail(std::move(unpacked.error()));
  } catch (const std::exception& e) {
    return fail(listed_error("JAVA_EXTRACTION_TASK").with_detail_str(e.what()));
  }

  const auto java = find_file_named(staging, platform::kJavaExecutableName);
  if (!java) {
    return fail(listed_error("JAVA_EXECUTABLE_MISSING"));
  }
  const auto status = fs::status(*java, ec);
  if (ec) return fail(error::io_error("проверить права Java", ec));
  fs::permissions(*java, status.permissions() | fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return fail(error::io_error("разрешить запуск Java", ec));

  auto relative = java->lexically_relative(staging);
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
  if (exists_here(final_folder)) {
    fs::rename(final_folder, previous, ec);
    if (ec) return fail(error::io_error("подготовить обновление Java", ec));
  }
  fs::rename(staging, final_folder, ec);
  if (ec) {
    if (exists_here(previous)) {
      std::error_code ignored;
      fs::rename(previous, final_folder, ignored);
    }
    return fail(error::io_error("установить Java", ec));
  }
  std::error_code ignored;
  if (exists_here(previous)) fs::remove_all(previous, ignored);
  fs::remove(archive, ignored);
  return final_folder / relative_java;
}

}  // namespace kyv::java
