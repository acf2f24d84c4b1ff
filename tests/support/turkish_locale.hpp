#pragma once
// Puts the process under a Turkish UTF-8 locale, as GTK does for a Turkish user: there the C
// library's case mapping takes "I" to dotless "ı". The locale is compiled once per test program
// from the system's locale sources into a temporary folder.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace kyv::test {

class TurkishLocale {
 public:
  TurkishLocale() {
    static const std::filesystem::path folder = compile();
    if (folder.empty()) return;
    ::setenv("LOCPATH", folder.c_str(), 1);
    active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
  }
  ~TurkishLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

  // False when this machine has no locale sources to compile it from.
  [[nodiscard]] bool active() const { return active_; }

 private:
  static std::filesystem::path compile() {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("kyv-locale-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const std::string command =
        fmt::format("localedef -i tr_TR -f UTF-8 '{}/tr_TR.UTF-8' >/dev/null 2>&1", folder.string());
    if (std::system(command.c_str()) != 0) return {};
    return folder;
  }

  bool active_ = false;
};

}  // namespace kyv::test
