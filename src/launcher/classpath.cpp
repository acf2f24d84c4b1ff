#include "launcher/classpath.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "minecraft/rules.hpp"
#include "security/relative_path.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// The path of one profile library, or none when the element names no file.
std::optional<std::string> profile_library_path(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  static const auto artifact_path = nlohmann::json::json_pointer("/downloads/artifact/path");
  if (element.contains(artifact_path) && element.at(artifact_path).is_string())
    return element.at(artifact_path).get<std::string>();
  if (const auto name = element.find("name"); name != element.end() && name->is_string())
    return maven_path(name->get_ref<const std::string&>());
  return std::nullopt;
}

bool profile_library_allowed(const nlohmann::json& element) {
  if (!element.is_object()) return true;
  const auto rules = element.find("rules");
  if (rules == element.end()) return true;
  auto parsed = minecraft::rule_from_value(*rules);
  return !parsed || minecraft::rules_allow(*parsed);  // unreadable rules are ignored
}

}  // namespace

std::optional<std::string> maven_path(std::string_view name) {
  const auto parts = split_colons(name);
  if (parts.size() < 3) return std::nullopt;
  std::string group(parts[0]);
  std::replace(group.begin(), group.end(), '.', '/');
  const auto artifact = parts[1];
  const auto version = parts[2];
  std::string path = group + "/" + std::string(artifact) + "/" + std::string(version) + "/" + std::string(artifact) +
                     "-" + std::string(version);
  if (parts.size() >= 4) path += "-" + std::string(parts[3]);
  return path + ".jar";
}

Result<void> push_library_path(const fs::path& game_folder, std::string_view relative, std::vector<fs::path>& out,
                               std::unordered_set<std::string>& seen) {
  auto checked = security::safe_relative_path(relative);
  if (!checked) return fail(std::move(checked.error()));
  auto full = game_folder / "libraries" / *checked;
  if (!seen.insert(common::unicode_lower(full.native())).second) return {};
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return {};
  out.push_back(std::move(full));
  return {};
}

Result<std::vector<fs::path>> classpath(const fs::path& game_folder, const minecraft::MinecraftVersion& version,
                                        const nlohmann::json& profile) {
  std::vector<fs::path> out;
  std::unordered_set<std::string> seen;

  for (const auto& library : version.libraries) {
    if (!minecraft::rules_allow(library.rules)) continue;
    if (!library.downloads || !library.downloads->artifact || !library.downloads->artifact->path) continue;
    if (auto pushed = push_library_path(game_folder, *library.downloads->artifact->path, out, seen); !pushed)
      return fail(std::move(pushed.error()));
  }

  if (profile.is_object()) {
    if (const auto libraries = profile.find("libraries"); libraries != profile.end() && libraries->is_array()) {
      for (const auto& element : *libraries) {
        if (!profile_library_allowed(element)) continue;
        const auto path = profile_library_path(element);
        if (!path) continue;
        if (auto pushed = push_library_path(game_folder, *path, out, seen); !pushed)
          return fail(std::move(pushed.error()));
      }
    }
  }

  const bool inherits = profile.is_object() && profile.contains("inheritsFrom") && profile["inheritsFrom"].is_string();
  if (!inherits) {
    auto client = game_folder / "versions" / version.id / (version.id + ".jar");
    std::error_code ec;
    if (fs::is_regular_file(client, ec)) out.push_back(std::move(client));
  }

  if (out.empty()) return fail(listed_error("EMPTY_CLASSPATH"));
  return out;
}

std::string classpath_text(const std::vector<fs::path>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ':';
    text += common::lossy_utf8(path.native());
  }
  return text;
}

}  // namespace kyv::launcher
