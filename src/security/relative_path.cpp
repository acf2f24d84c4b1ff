#include "security/relative_path.hpp"

#include "error/error_codes.hpp"

namespace kyv::security {

Result<std::filesystem::path> safe_relative_path(std::string_view path) {
  // The system reads a path only up to a NUL, so one inside would name another file.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return fail(listed_error("UNSAFE_PATH")
                    .with_detail_str(path)
                    .with_recommendation("Manifest должен содержать только относительные пути."));
  }
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // A leading "." is a component of its own (it can name the folder itself) and is refused like
    // ".."; a "." further in is skipped.
    if (piece == ".." || (piece == "." && first)) {
      return fail(listed_error("PATH_TRAVERSAL")
                      .with_detail_str(path)
                      .with_recommendation("Удалите '..', корневые и служебные компоненты пути."));
    }
    first = false;
  }
  return std::filesystem::path(path);
}

}  // namespace kyv::security
