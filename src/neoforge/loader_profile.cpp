/*
 * Locates, reads and checks the loader's version profile. read_loader_profile reads the file at
 * loader_profile_path, parses it and runs check_loader_profile, whose checks run in a fixed order
 * so the first failure is the one reported. loader_state reduces that result to a state, testing
 * only whether each listed library is a regular file. is_class_name guards the main class, and
 * shown shortens profile text before it goes into an error's detail.
 */
#include "neoforge/loader_profile.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "minecraft/profile_libraries.hpp"
#include "security/relative_path.hpp"

namespace kyv::neoforge {
namespace fs = std::filesystem;

namespace {

// Shown of a value from the profile in an error's detail: enough to recognise it.
constexpr std::size_t kShownChars = 200;

std::string shown(std::string_view text) {
  auto out = common::lossy_utf8(text.substr(0, kShownChars));
  // The cut counts bytes, not characters, so a multi-byte character at the limit may be split
  // before the lossy conversion; the ellipsis marks any cut.
  if (text.size() > kShownChars) out += "…";
  return out;
}

bool is_identifier_start(unsigned char c) {
  // Every byte from 0x80 up passes, so each byte of a UTF-8 sequence counts as a letter;
  // is_class_name first requires valid UTF-8.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

bool is_identifier_part(unsigned char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

fs::path loader_profile_path(const fs::path& game_folder, std::string_view loader_version) {
  const auto name = fmt::format("neoforge-{}", loader_version);
  return game_folder / "versions" / name / (name + ".json");
}

bool is_class_name(std::string_view text) {
  if (!common::is_utf8(text)) return false;
  // True wherever the next byte must begin an identifier: at the start and after each dot. "a..b"
  // fails at the second dot, while "a.b." and "" fail at the end because the flag is still set.
  bool identifier_start = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (identifier_start) return false;
      identifier_start = true;
    } else if (identifier_start ? !is_identifier_start(c) : !is_identifier_part(c)) {
      return false;
    } else {
      identifier_start = false;
    }
  }
  return !identifier_start;
}

Result<void> check_loader_profile(const nlohmann::json& profile, std::string_view minecraft_version) {
  // find is called only on an object; for anything else both iterators are end, which the next
  // test rejects too.
  const auto main_class = profile.is_object() ? profile.find("mainClass") : profile.end();
  const auto libraries = profile.is_object() ? profile.find("libraries") : profile.end();
  if (!profile.is_object() || main_class == profile.end() || !main_class->is_string() || libraries == profile.end() ||
      !libraries->is_array()) {
    return fail(listed_error("INVALID_NEOFORGE_METADATA"));
  }
  // A JVM reads a "main class" such as "--username" as its own option and fails far from the cause.
  if (const auto& name = main_class->get_ref<const std::string&>(); !is_class_name(name)) {
    return fail(
        listed_error("NEOFORGE_MAIN_CLASS_INVALID").with_detail_str(fmt::format("mainClass \"{}\"", shown(name))));
  }
  // A profile built on another game version would drop the vanilla jar from the class path.
  if (const auto base = profile.find("inheritsFrom"); base != profile.end()) {
    // A missing inheritsFrom passes; a present one must be a string exactly equal to the version,
    // with no trimming or case folding.
    if (!base->is_string() || base->get_ref<const std::string&>() != minecraft_version) {
      return fail(listed_error("NEOFORGE_PROFILE_MISMATCH")
                      .with_detail_str(fmt::format(
                          "inheritsFrom {}, expected \"{}\"",
                          base->is_string() ? fmt::format("\"{}\"", shown(base->get_ref<const std::string&>()))
                                            : shown(base->dump()),
                          minecraft_version)));
    }
  }
  // No installer run mends a path that leaves "libraries": it is the profile's fault.
  for (const auto& library : minecraft::profile_libraries(profile)) {
    if (!security::safe_relative_path(library.path)) {
      return fail(listed_error("NEOFORGE_LIBRARY_PATH_UNSAFE").with_detail_str(shown(library.path)));
    }
  }
  return {};
}

Result<nlohmann::json> read_loader_profile(const fs::path& game_folder, const config::AppConfig& config) {
  const auto text = common::read_text_file(loader_profile_path(game_folder, config.loader_version));
  if (!text) {
    return fail(listed_error("NEOFORGE_METADATA_MISSING")
                    .with_detail_io(text.error())
                    .with_recommendation("Повторите установку NeoForge."));
  }
  auto value = json::parse_value(*text);
  if (!value) return fail(LauncherError::from(value.error()));
  if (auto checked = check_loader_profile(*value, config.minecraft_version); !checked) {
    return fail(std::move(checked.error()));
  }
  return std::move(*value);
}

LoaderState loader_state(const fs::path& game_folder, const config::AppConfig& config) {
  const auto profile = read_loader_profile(game_folder, config);
  // Any read, parse or check failure, not only a missing file, counts as not installed.
  if (!profile) return LoaderState::not_installed;
  const auto libraries = minecraft::profile_libraries(*profile);
  const bool all_there = std::all_of(libraries.begin(), libraries.end(), [&](const minecraft::ProfileLibrary& l) {
    std::error_code ec;
    // The error code keeps a failed status query from throwing, and such a library counts as
    // missing; all_of is true for an empty list, so a profile naming no libraries is installed.
    return fs::is_regular_file(game_folder / "libraries" / l.path, ec);
  });
  return all_there ? LoaderState::installed : LoaderState::libraries_missing;
}

}  // namespace kyv::neoforge
