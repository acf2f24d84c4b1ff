// Build step: turns the built-in mod table (builtin_mods.tsv) into the C++ source that holds the
// built-in manifest's JSON text. Usage: make_builtin_manifest <table.tsv> <output.cpp>
//
// The text is laid out like the installed record (two-space indentation, one member per line)
// and ends with a line feed. Entries carry only the keys they need: toggleable only when true,
// defaultEnabled and excludePlatforms only when the table gives them.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kyv/deployment.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Written as the "source" of every generated entry.
constexpr std::string_view kSource = "KYV TALMA owner-provided modpack";
// A "?" cell means the value is unknown: known() puts a placeholder in its place.
constexpr std::string_view kUnknown = "?";
// A "-" cell means absent: the key is left out, or the list is left empty.
constexpr std::string_view kAbsent = "-";
constexpr std::string_view kPlaceholder = "placeholder";
// The digest given when a row's sha256 is "?".
constexpr std::string_view kPlaceholderSha256 = "0000000000000000000000000000000000000000000000000000000000000000";
// The raw string delimiter of the generated literal. run refuses JSON that holds
// ")kyv_manifest\"".
constexpr std::string_view kDelimiter = "kyv_manifest";

// The table's column row must match these names exactly and in this order. The Column enum indexes
// cells in the same order.
constexpr std::array<std::string_view, 13> kColumns = {
    "id",         "displayName", "version",        "fileName",         "fileSize",     "sha256", "side",
    "toggleable", "enabled",     "defaultEnabled", "excludePlatforms", "dependencies", "license"};
enum Column : std::size_t {
  kId,
  kDisplayName,
  kVersion,
  kFileName,
  kFileSize,
  kSha256,
  kSide,
  kToggleable,
  kEnabled,
  kDefaultEnabled,
  kExcludePlatforms,
  kDependencies,
  kLicense
};

// Header keys in the manifest's key order; "server.*" form the server object.
constexpr std::array<std::string_view, 10> kHeaderKeys = {
    "schemaVersion", "packId",        "packName",         "packVersion", "minecraftVersion",
    "loader",        "loaderVersion", "javaMajorVersion", "server.name", "server.address"};

// The 1-based table line where building stopped, with its message. Blank and comment lines count
// too, so the number matches an editor's.
struct Failure {
  std::size_t line;
  std::string message;
};

// Keeps empty pieces: "a\t\tb" gives three and "" gives one. A trailing tab therefore adds a cell,
// which the cell count refuses.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a replacement that contains `from` is never
  // replaced again. With "+" → "%2B", "a+b+c" becomes "a%2Bb%2Bc".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The whole cell must be a number that fits T: "12kB", "" and a value past T's range give nullopt.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only lower-case "true" and "false" are accepted.
std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// "-" and "?" give an empty array. "a,b" gives ["a","b"], with items kept untrimmed.
Json list_of(std::string_view cell) {
  Json list = Json::array();
  if (cell == kAbsent || cell == kUnknown) return list;
  for (std::string_view item : split(cell, ',')) list.push_back(std::string(item));
  return list;
}

// Fed each table line in order through line(), then finish() once. Header lines may appear
// anywhere. The first other line must be the column row, and every later row is a mod.
class Builder {
 public:
  std::optional<Failure> line(std::size_t number, std::string_view text) {
    // The file is read in binary, so CRLF tables keep their '\r'. It is dropped here.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty() || text.front() == '#') return std::nullopt;
    if (text.front() == '@') return header(number, text.substr(1));
    // Comparing whole vectors checks both the count and the order of the column names.
    if (!columns_seen_) {
      if (split(text, '\t') != std::vector<std::string_view>(kColumns.begin(), kColumns.end())) {
        return Failure{number, "expected the column names of the mod table"};
      }
      columns_seen_ = true;
      return std::nullopt;
    }
    return mod(number, text);
  }

  // Fails only on a missing header, reported at the last line number. Numeric headers were already
  // checked in header(), so dereferencing parse_unsigned here is sound.
  std::optional<Failure> finish(std::size_t last_line, Json& out) const {
    for (std::string_view key : kHeaderKeys) {
      if (!header_.contains(std::string(key))) return Failure{last_line, "missing header @" + std::string(key)};
    }
    out = Json::object();
    for (std::string_view key : kHeaderKeys) {
      // The server.* keys are grouped into one "server" object after the others. ordered_json
      // keeps the kHeaderKeys order in the output.
      if (key.starts_with("server.")) continue;
      const std::string& value = header_.at(std::string(key));
      if (key == "schemaVersion" || key == "javaMajorVersion") {
        // schemaVersion and javaMajorVersion become JSON numbers, and every other header stays a
        // string.
        out[std::string(key)] = *parse_unsigned<std::uint32_t>(value);
      } else {
        out[std::string(key)] = value;
      }
    }
    out["server"] = Json{{"name", header_.at("server.name")}, {"address", header_.at("server.address")}};
    out["changeLog"] = change_log_;
    out["mods"] = mods_;
    return std::nullopt;
  }

 private:
  static std::string expand(std::string_view value) {
    // Only header values, changeLog lines included, get "{gameAddress}" replaced by the
    // deployment's game address. Mod cells never do.
    return replace_all(std::string(value), "{gameAddress}", kyv::deployment::server_game_address);
  }

  std::optional<Failure> header(std::size_t number, std::string_view text) {
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return Failure{number, "a header line is @key<TAB>value"};
    const std::string key(text.substr(0, tab));
    const std::string value = expand(text.substr(tab + 1));
    // changeLog may repeat. Each line appends one entry in table order.
    if (key == "changeLog") {
      change_log_.push_back(value);
      return std::nullopt;
    }
    bool known = false;
    for (std::string_view k : kHeaderKeys) known = known || k == key;
    if (!known) return Failure{number, "unknown header @" + key};
    // Every other header may be given once.
    if (header_.contains(key)) return Failure{number, "header @" + key + " given twice"};
    if ((key == "schemaVersion" || key == "javaMajorVersion") && !parse_unsigned<std::uint32_t>(value)) {
      return Failure{number, "@" + key + " must be a whole number"};
    }
    header_[key] = value;
    return std::nullopt;
  }

  std::optional<Failure> mod(std::size_t number, std::string_view text) {
    const std::vector<std::string_view> cells = split(text, '\t');
    if (cells.size() != kColumns.size()) {
      return Failure{number,
                     "expected " + std::to_string(kColumns.size()) + " cells, found " + std::to_string(cells.size())};
    }
    const std::string id(cells[kId]);
    if (id.empty() || cells[kId] == kUnknown) return Failure{number, "a mod needs its id"};
    // Byte-wise strictly ascending ids give uniqueness at no extra cost: "b" after "a" passes,
    // while "a" after "a" or "B" after "a" fails.
    if (!last_id_.empty() && !(last_id_ < id)) return Failure{number, "ids must be unique and in ascending order"};
    last_id_ = id;

    const auto known = [&](Column c, std::string_view placeholder) {
      return cells[c] == kUnknown ? std::string(placeholder) : std::string(cells[c]);
    };
    const std::string file_name = known(kFileName, id + "-placeholder.jar");
    // An unknown size becomes 1 rather than 0. validate refuses a zero file size for installable
    // entries.
    std::uint64_t file_size = 1;
    if (cells[kFileSize] != kUnknown) {
      auto size = parse_unsigned<std::uint64_t>(cells[kFileSize]);
      if (!size) return Failure{number, "fileSize must be a whole number of bytes"};
      file_size = *size;
    }
    // enabled has no "-" or "?" form and must be given.
    const std::optional<bool> enabled = parse_bool(cells[kEnabled]);
    if (!enabled) return Failure{number, "enabled must be true or false"};
    if (cells[kToggleable] != kAbsent && cells[kToggleable] != "true") {
      return Failure{number, "toggleable must be true or -"};
    }
    std::optional<bool> default_enabled;
    if (cells[kDefaultEnabled] != kAbsent) {
      default_enabled = parse_bool(cells[kDefaultEnabled]);
      if (!default_enabled) return Failure{number, "defaultEnabled must be true, false or -"};
    }
    const std::string_view side = cells[kSide];
    if (side != "client" && side != "server" && side != "both") {
      return Failure{number, "side must be client, server or both"};
    }

    Json entry = Json::object();
    entry["id"] = id;
    entry["displayName"] = known(kDisplayName, id);
    entry["version"] = known(kVersion, kPlaceholder);
    entry["fileName"] = file_name;
    // The file name goes into the address with only '+' escaped: "mod+1.jar" ends in
    // "/launcher/files/mods/mod%2B1.jar". Other characters are copied as they stand.
    entry["downloadUrl"] = std::string("https://") + std::string(kyv::deployment::server_web_host) +
                           "/launcher/files/mods/" + replace_all(file_name, "+", "%2B");
    entry["sha256"] = known(kSha256, kPlaceholderSha256);
    entry["fileSize"] = file_size;
    // required is always true.
    entry["required"] = true;
    // toggleable is written only when it is true.
    if (cells[kToggleable] == "true") entry["toggleable"] = true;
    entry["enabled"] = *enabled;
    if (default_enabled) entry["defaultEnabled"] = *default_enabled;
    // excludePlatforms is omitted for "-". A "?" writes an empty list.
    if (cells[kExcludePlatforms] != kAbsent) entry["excludePlatforms"] = list_of(cells[kExcludePlatforms]);
    entry["side"] = std::string(side);
    // dependencies is always written, and is empty for "-" or "?".
    entry["dependencies"] = list_of(cells[kDependencies]);
    entry["source"] = kSource;
    entry["license"] = known(kLicense, kPlaceholder);
    mods_.push_back(std::move(entry));
    return std::nullopt;
  }

  std::map<std::string, std::string> header_;
  Json change_log_ = Json::array();
  Json mods_ = Json::array();
  bool columns_seen_ = false;
  // Stays empty until the first mod, so the first id is taken without comparison. Empty ids are
  // refused earlier.
  std::string last_id_;
};

int run(const std::filesystem::path& table_path, const std::filesystem::path& output_path) {
  // Binary mode keeps bytes as they are, and line() strips the CR itself.
  std::ifstream table(table_path, std::ios::binary);
  if (!table) {
    std::cerr << table_path.string() << ": cannot be read\n";
    return 1;
  }
  Builder builder;
  std::string text;
  std::size_t number = 0;
  const auto report = [&](const Failure& failure) {
    std::cerr << table_path.string() << ":" << failure.line << ": " << failure.message << "\n";
    return 1;
  };
  while (std::getline(table, text)) {
    ++number;
    if (auto failure = builder.line(number, text)) return report(*failure);
  }
  Json manifest;
  // A missing header is reported at the table's last line number.
  if (auto failure = builder.finish(number, manifest)) return report(*failure);

  // Two-space indentation, with ensure_ascii false so non-ASCII text stays UTF-8. nlohmann's dump
  // throws on invalid UTF-8, and main turns that into exit 1.
  const std::string json = manifest.dump(2, ' ', false) + "\n";
  const std::string close = ")" + std::string(kDelimiter) + "\"";
  // Inside the raw literal this sequence would end it early and break the generated source.
  if (json.find(close) != std::string::npos) {
    std::cerr << table_path.string() << ": the text holds the literal's closing sequence " << close << "\n";
    return 1;
  }
  std::ostringstream source;
  // sizeof kText - 1 drops the literal's terminating NUL from the returned view.
  source << "// Generated from src/manifests/builtin_mods.tsv by the build: edit the table, not this file.\n"
         << "#include \"manifests/builtin_manifest.hpp\"\n\n"
         << "namespace kyv::manifests {\n\n"
         << "std::string_view builtin_manifest_text() {\n"
         << "  static constexpr char kText[] = R\"" << kDelimiter << "(" << json << ")" << kDelimiter << "\";\n"
         << "  return {kText, sizeof kText - 1};\n"
         << "}\n\n"
         << "}  // namespace kyv::manifests\n";

  // Written to "<output>.part" and then renamed over the output, so a failed run leaves the
  // previous file whole.
  std::filesystem::path temporary = output_path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source.str();
    // A failed write shows up on flush.
    if (!out.flush()) {
      std::cerr << temporary.string() << ": cannot be written\n";
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output_path, ec);
  if (ec) {
    std::cerr << output_path.string() << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, and 1 means any failure during the build.
  if (argc != 3) {
    std::cerr << "usage: make_builtin_manifest <table.tsv> <output.cpp>\n";
    return 2;
  }
  // Exceptions from JSON or file handling end the run with exit 1 and a message, not an abort.
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "make_builtin_manifest: " << e.what() << "\n";
    return 1;
  }
}
