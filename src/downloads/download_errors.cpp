/*
 * Builds the error records of a verified download from listed codes, all marked retryable; the
 * HTTP error's detail names the URL with its status text, and the two mismatch errors state
 * expected against received values.
 */
#include "downloads/download_errors.hpp"

#include <fmt/format.h>

#include "error/error_codes.hpp"

namespace kyv::downloads {

LauncherError download_cancelled() { return listed_error("DOWNLOAD_CANCELLED").with_retryable(true); }

LauncherError http_error(std::string_view url, const Response& answer) {
  return listed_error("HTTP_ERROR")
      .with_detail_str(fmt::format("{}: {}", url, status_text(answer)))
      .with_retryable(true);
}

LauncherError received_size_mismatch(std::uint64_t expected, std::uint64_t received) {
  // Unlike the others, this code is listed together with its own message text.
  return listed_error({"SIZE_MISMATCH", "Размер загруженного файла не совпадает"})
      .with_detail_str(fmt::format("ожидалось {}, получено {}", expected, received))
      .with_retryable(true);
}

LauncherError received_hash_mismatch(std::string_view expected, std::string_view computed) {
  // The recommendation tells the user the file was deleted, so build this only after the partial
  // file is removed, as PartFileSink::finish does.
  return listed_error("HASH_MISMATCH")
      .with_detail_str(fmt::format("ожидалось {}, получено {}", expected, computed))
      .with_recommendation("Файл удалён. Повторите загрузку; при повторной ошибке сообщите администратору.")
      .with_retryable(true);
}

}  // namespace kyv::downloads
