// The error list against the code, for what the compiler cannot see: nothing in src/ builds an
// error by hand around the list, every listed row is answered somewhere, and the page keys only on
// codes that exist. (An unlisted code or pair given to listed_error does not compile: see
// fixtures/listed_rows.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error/error_codes.hpp"
#include "error/launcher_error.hpp"

namespace kyv::error {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KYV_SOURCE_DIR;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fs::path> files_under(const fs::path& dir, const std::set<std::string>& extensions) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && extensions.contains(entry.path().extension().string())) out.push_back(entry.path());
  }
  std::ranges::sort(out);
  return out;
}

// A C++ source as a row of tokens: each string literal's contents, or one other character.
struct Token {
  bool literal;
  std::string text;
};

std::vector<Token> tokens(const std::string& s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      i = std::min(s.find('\n', i), s.size());
    } else if (s.compare(i, 2, "/*") == 0) {
      i = std::min(s.find("*/", i + 2), s.size() - 2) + 2;
    } else if (s[i] == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1]))) {
      ++i;  // digit separator: 1'000
    } else if (s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i) {
        if (s[i] == '\\') ++i;
      }
      ++i;
    } else if (s.compare(i, 2, "R\"") == 0) {
      const std::size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = s.find(close, open);
      out.push_back({true, s.substr(open + 1, end - open - 1)});
      i = end + close.size();
    } else if (s[i] == '"') {
      std::string text;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') text += s[i++];
        text += s[i];
      }
      ++i;
      out.push_back({true, text});
    } else {
      if (!std::isspace(static_cast<unsigned char>(s[i]))) out.push_back({false, std::string(1, s[i])});
      ++i;
    }
  }
  // Adjacent literals are one string.
  std::vector<Token> merged;
  for (auto& t : out) {
    if (t.literal && !merged.empty() && merged.back().literal) {
      merged.back().text += t.text;
    } else {
      merged.push_back(std::move(t));
    }
  }
  return merged;
}

bool is_code(const std::string& text) {
  static const std::regex code("[A-Z][A-Z0-9]*(_[A-Z0-9]+)+");
  return std::regex_match(text, code);
}

bool is_family_prefix(const std::string& text) {
  static const std::regex prefix("[A-Z][A-Z0-9_]*_(\\{\\})?");
  return std::regex_match(text, prefix);
}

// Messages are Russian: a literal without a non-ASCII byte next to a code is no error message.
bool is_message(const std::string& text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool listed(std::string_view code, std::string_view message) {
  return std::ranges::any_of(kErrorList, [&](const ListedError& e) { return e.code == code && e.message == message; });
}

bool listed_code(std::string_view code) {
  return std::ranges::any_of(kErrorList, [&](const ListedError& e) { return e.code == code; });
}

struct SourceScan {
  std::set<std::pair<std::string, std::string>> pairs;  // code, message written side by side
  std::set<std::string> literals;
  std::vector<std::string> unlisted;
  std::vector<std::string> passed_on_literals;
};

const SourceScan& scan_sources() {
  static const SourceScan scan = [] {
    SourceScan out;
    for (const auto& path : files_under(kRoot / "src", {".cpp", ".hpp"})) {
      if (path == kRoot / "src" / "error" / "error_codes.hpp") continue;
      const auto text = read(path);
      // A service's answer is passed on; a code of our own written there would bypass the list.
      static const std::regex literal_passed_on(R"(passed_on\(\s*")");
      if (path.parent_path() != kRoot / "src" / "error" && std::regex_search(text, literal_passed_on)) {
        out.passed_on_literals.push_back(path.string());
      }
      const auto t = tokens(text);
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (!t[i].literal) continue;
        out.literals.insert(t[i].text);
        if (is_family_prefix(t[i].text)) {
          std::string family = t[i].text;
          if (!family.ends_with("{}")) family += "{}";
          if (!listed_code(family)) out.unlisted.push_back(path.string() + ": " + family);
        }
        if (i + 2 < t.size() && is_code(t[i].text) && !t[i + 1].literal && t[i + 1].text == "," && t[i + 2].literal &&
            is_message(t[i + 2].text)) {
          out.pairs.emplace(t[i].text, t[i + 2].text);
          if (!listed(t[i].text, t[i + 2].text)) {
            out.unlisted.push_back(path.string() + ": " + t[i].text + " \"" + t[i + 2].text + "\"");
          }
        }
      }
    }
    return out;
  }();
  return scan;
}

// A code and message side by side outside listed_error (a table, a helper's arguments), a family
// code put together by hand, or a literal handed to passed_on escape the compiler's check.
TEST(ErrorList, NoErrorIsWrittenByHandAroundTheList) {
  const auto& scan = scan_sources();
  // The scan sees the code: a broken reader would pass with nothing found.
  EXPECT_TRUE(scan.pairs.contains({"DUPLICATE_MOD_ID", "Мод с таким id уже установлен"}));
  EXPECT_TRUE(scan.literals.contains("MOD_NOT_FOUND"));
  EXPECT_TRUE(scan.unlisted.empty()) << [&] {
    std::string all;
    for (const auto& u : scan.unlisted) all += u + "\n";
    return all;
  }();
  EXPECT_TRUE(scan.passed_on_literals.empty()) << scan.passed_on_literals.front();
}

TEST(ErrorList, EveryListedRowIsAnswered) {
  const auto& scan = scan_sources();
  std::map<std::string_view, int> rows;
  for (const auto& e : kErrorList) {
    SCOPED_TRACE(std::string(e.code) + " \"" + std::string(e.message) + "\"");
    const bool family = e.code.ends_with("{}");
    const std::string code(family ? e.code.substr(0, e.code.size() - 2) : e.code);
    EXPECT_TRUE(scan.literals.contains(code) || scan.literals.contains(std::string(e.code)))
        << "no code in src/ answers it";
    // A code of several rows: each row is named by a call site.
    if (rows[e.code]++ > 0 && !family) {
      EXPECT_TRUE(scan.pairs.contains({code, std::string(e.message)})) << "no call site names this row";
    }
  }
}

TEST(ErrorList, EachBuilderAnswersItsRow) {
  const struct Case {
    LauncherError built;
    const char* code;
    const char* message;
  } cases[] = {
      {listed_error("MOD_NOT_FOUND"), "MOD_NOT_FOUND", "Мод не найден"},
      {listed_error({"SIZE_MISMATCH", "Размер файла не совпадает"}), "SIZE_MISMATCH", "Размер файла не совпадает"},
      {listed_error({"SIZE_MISMATCH", "Размер загруженного файла не совпадает"}), "SIZE_MISMATCH",
       "Размер загруженного файла не совпадает"},
      {status_error("GAME_TICKET_{}", 404), "GAME_TICKET_404", "Не удалось подтвердить сессию для входа на сервер"},
      {status_error({"KYV_AUTH_{}", "Не удалось создать аккаунт"}, 409), "KYV_AUTH_409", "Не удалось создать аккаунт"},
      {io_error("сохранить файл", std::make_error_code(std::errc::io_error)), "IO_ERROR", "Не удалось сохранить файл"},
      {renamed_step(io_error("прочитать", {}), "остановить Minecraft"), "IO_ERROR", "Не удалось остановить Minecraft"},
      {renamed_step(listed_error("MOD_NOT_FOUND"), "остановить Minecraft"), "MOD_NOT_FOUND", "Мод не найден"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.built.code, c.code);
    EXPECT_EQ(c.built.message, c.message);
  }
  EXPECT_EQ(listed_error("MOD_NOT_FOUND").detail, std::nullopt);
  EXPECT_FALSE(listed_error("MOD_NOT_FOUND").retryable);
}

// The page makes some errors itself (a failed bridge call, a page that could not be shown) and
// keys on codes of the core's answers: each code it keys on must be one somebody answers.
TEST(ErrorList, ThePageKeysOnlyOnCodesTheCoreOrThePageItselfMakes) {
  static const std::regex made(R"(code:\s*'([A-Z][A-Z0-9_]*)')");
  static const std::regex compared(R"(code\s*[!=]==?\s*'([A-Z][A-Z0-9_]*)')");
  static const std::regex code_set(R"(_CODES\s*=\s*new Set\(\[([^\]]*)\]\))");
  static const std::regex quoted(R"('([A-Z][A-Z0-9_]*)')");
  std::set<std::string> page_made;
  std::map<std::string, std::string> keyed;  // code, file
  for (const auto& path : files_under(kRoot / "frontend" / "src", {".ts", ".tsx"})) {
    if (path.filename().string().find(".test.") != std::string::npos ||
        path.string().find("/test/") != std::string::npos) {
      continue;
    }
    const auto text = read(path);
    for (std::sregex_iterator m(text.begin(), text.end(), made), end; m != end; ++m) page_made.insert((*m)[1]);
    for (std::sregex_iterator m(text.begin(), text.end(), compared), end; m != end; ++m) keyed[(*m)[1]] = path;
    for (std::sregex_iterator m(text.begin(), text.end(), code_set), end; m != end; ++m) {
      const std::string inner = (*m)[1];
      for (std::sregex_iterator q(inner.begin(), inner.end(), quoted); q != end; ++q) keyed[(*q)[1]] = path;
    }
  }
  EXPECT_TRUE(page_made.contains("UNEXPECTED"));
  EXPECT_TRUE(keyed.contains("AUTH_PENDING"));
  // The page's own catch-all never collides with an answer of the core.
  EXPECT_FALSE(listed_code("UNEXPECTED"));
  for (const auto& [code, file] : keyed) {
    EXPECT_TRUE(listed_code(code) || page_made.contains(code)) << code << " in " << file << " is answered by nobody";
  }
}

}  // namespace
}  // namespace kyv::error
