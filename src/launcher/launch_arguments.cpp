/*
 * Builds the game's command line in three parts. The first is the JVM options: heap flags from
 * settings, the player's filtered options, the version's and profile's rule-checked entries, the
 * logging option, the crash-file options, and a -cp fallback. The second is the main class. The
 * third is the game arguments from the version (structured, or a legacy shell string), the
 * profile, display settings and optional auto-connect. Every item is then expanded against the
 * ${name} map from launch_variables, empty items are dropped, and any item still holding "${" or a
 * NUL fails the build.
 */
#include "launcher/launch_arguments.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "error/error_codes.hpp"
#include "kyv/deployment.hpp"
#include "launcher/crash_files.hpp"
#include "minecraft/rules.hpp"
#include "server_status/server_status.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

// Whether a rule-guarded argument entry applies on this machine. The rules are decided like the
// libraries' (os name, arch and version of this machine, every optional feature off), so an
// option meant for another system, such as macOS's -XstartOnFirstThread, never reaches this JVM.
bool entry_applies(const nlohmann::json& entry) {
  const auto rules = entry.find("rules");
  if (rules == entry.end()) return true;
  auto parsed = minecraft::rule_from_value(*rules);
  if (!parsed) return true;  // unreadable rules do not hide the entry
  return minecraft::rules_allow(*parsed);
}

// A value may be a single string or an array. Non-string array items and values of other JSON
// types are skipped without error.
void append_values(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (item.is_string()) out.push_back(item.get<std::string>());
  }
}

// The pointer is a JSON pointer, so "/arguments/jvm" reaches profile["arguments"]["jvm"]. A
// non-object profile, a missing path or a non-array gives no arguments rather than an error.
std::vector<std::string> profile_arguments(const nlohmann::json& profile, const char* pointer) {
  if (!profile.is_object()) return {};
  const auto ptr = nlohmann::json::json_pointer(pointer);
  if (!profile.contains(ptr)) return {};
  const auto& list = profile.at(ptr);
  if (!list.is_array()) return {};
  return resolve_argument_values(std::vector<nlohmann::json>(list.begin(), list.end()));
}

void append(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Each NUL is shown as the two characters \0 so the error detail stays whole and readable.
LauncherError unresolved(std::string_view item) {
  std::string shown;
  for (char c : item) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return listed_error("UNRESOLVED_LAUNCH_ARGUMENT")
      .with_detail_str(std::move(shown))
      .with_recommendation("Обновите лаунчер или переустановите игровой профиль.");
}

}  // namespace

// A loader version of 1.2 gives "neoforge-1.2". This is also the value of ${version_name}.
std::string loader_profile_id(std::string_view loader_version) { return fmt::format("neoforge-{}", loader_version); }

// Keys keep their ${...} braces because replace_all looks up the whole placeholder as it appears
// in the text. Client id and xuid map to empty strings.
LaunchVariables launch_variables(const LaunchIdentity& account, std::string_view access_token,
                                 const settings::UserSettings& settings, const config::AppConfig& config,
                                 const fs::path& game_folder, std::string_view classpath_text,
                                 const minecraft::MinecraftVersion& version) {
  LaunchVariables v;
  v["${auth_player_name}"] = account.username;
  v["${version_name}"] = loader_profile_id(config.loader_version);
  v["${game_directory}"] = path_text(game_folder);
  v["${assets_root}"] = path_text(game_folder / "assets");
  v["${assets_index_name}"] = version.assets;
  v["${auth_uuid}"] = strip_uuid_dashes(account.uuid);
  v["${auth_access_token}"] = std::string(access_token);
  v["${clientid}"] = "";
  v["${auth_xuid}"] = "";
  // Only the provider "microsoft" maps to msa; any other provider, including an empty one, is
  // legacy.
  v["${user_type}"] = account.provider == "microsoft" ? "msa" : "legacy";
  v["${version_type}"] = "release";
  v["${user_properties}"] = "{}";
  v["${resolution_width}"] = std::to_string(settings.width);
  v["${resolution_height}"] = std::to_string(settings.height);
  v["${natives_directory}"] = path_text(game_folder / "natives");
  v["${launcher_name}"] = std::string(kLauncherName);
  v["${launcher_version}"] = std::string(deployment::product_version);
  v["${classpath}"] = std::string(classpath_text);
  v["${classpath_separator}"] = ":";
  v["${library_directory}"] = path_text(game_folder / "libraries");
  // ${path} exists only when the version declares logging. Otherwise an argument using it stays
  // unresolved and fails the build.
  if (version.logging) {
    const auto& id = version.logging->client.file.id;
    v["${path}"] = path_text(game_folder / "assets" / "log_configs" / (id ? *id : std::string("log4j2.xml")));
  }
  return v;
}

Result<std::vector<std::string>> build_launch_arguments(const LaunchArgumentInputs& in) {
  const auto& s = in.settings;

  // The player's own -Xms/-Xmx are filtered out just below, so these settings values are the heap
  // flags this list starts with.
  std::vector<std::string> jvm{fmt::format("-Xms{}M", s.min_memory_mb), fmt::format("-Xmx{}M", s.max_memory_mb)};
  filter_user_jvm_arguments(s.jvm_arguments, jvm);
  if (in.version.arguments) append(jvm, resolve_argument_values(in.version.arguments->jvm));
  append(jvm, profile_arguments(in.profile, "/arguments/jvm"));
  if (in.version.logging) jvm.push_back(in.version.logging->client.argument);
  append(jvm, crash_file_arguments(in.crash_folder, jvm));
  // The fallback -cp is added only when no item is exactly -cp or -classpath, so a version that
  // already passes ${classpath} is not given it twice.
  if (!find_classpath_argument(jvm)) {
    jvm.emplace_back("-cp");
    jvm.emplace_back(in.classpath_text);
  }

  std::vector<std::string> game;
  // Structured arguments take precedence; the legacy string is split only when they are absent.
  if (in.version.arguments)
    append(game, resolve_argument_values(in.version.arguments->game));
  else if (in.version.minecraft_arguments)
    append(game, shell_words(*in.version.minecraft_arguments));
  append(game, profile_arguments(in.profile, "/arguments/game"));
  if (s.fullscreen) game.emplace_back("--fullscreen");
  append(game, {"--width", std::to_string(s.width), "--height", std::to_string(s.height)});
  if (s.auto_connect) {
    // Read as the status check reads it, so the game connects where the page says the server is.
    auto server = server_status::split_address(in.config.server_address);
    if (!server) return fail(std::move(server.error()));
    append(game, {"--server", server_status::game_host_text(*server), "--port", std::to_string(server->port)});
  }

  auto all = expand_launch_arguments(jvm, in.main_class, game, in.variables);
  // Runs after expansion, so "--clientid ${clientid}" keeps the flag "--clientid" and loses only
  // the now-empty value.
  drop_empty_arguments(all);
  for (const auto& item : all) {
    // A NUL would end the argument early without a word; such an item is refused like an
    // unresolved one.
    if (item.find("${") != std::string::npos || item.find('\0') != std::string::npos) return fail(unresolved(item));
  }
  return all;
}

// Plain strings pass through unchanged. An object contributes its "value" only when it is
// non-empty and its rules allow it here; other JSON types add nothing.
std::vector<std::string> resolve_argument_values(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (entry.is_string()) {
      out.push_back(entry.get<std::string>());
    } else if (entry.is_object() && !entry.empty() && entry_applies(entry)) {
      if (const auto value = entry.find("value"); value != entry.end()) append_values(*value, out);
    }
  }
  return out;
}

// Splits on spaces and tabs outside double quotes. Quotes toggle quoting and are dropped, so a "b
// c" d gives three words: a, b c and d. An unclosed quote runs to the end of the text, and empty
// words are never kept.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Heap flags and @file entries are left out here; player_argument_files collects the @ entries
// separately.
void filter_user_jvm_arguments(const std::vector<std::string>& user, std::vector<std::string>& out) {
  for (const auto& item : user) {
    if (item.starts_with("-Xms") || item.starts_with("-Xmx") || item.starts_with("@")) continue;
    out.push_back(item);
  }
}

std::vector<std::string> player_argument_files(const std::vector<std::string>& user) {
  std::vector<std::string> out;
  for (const auto& item : user)
    if (item.starts_with("@")) out.push_back(item);
  return out;
}

bool find_classpath_argument(const std::vector<std::string>& arguments) {
  for (const auto& item : arguments)
    if (item == "-cp" || item == "-classpath") return true;
  return false;
}

// Replaces each known ${name} in one left-to-right pass. Substituted values are not rescanned, so
// a value containing "${" stays literal and is later refused as unresolved.
std::string replace_all(std::string_view text, const LaunchVariables& variables) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find("${", at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    // For "${a${b}", the first } gives the unknown key "${a${b}". So "${" is copied, the scan
    // resumes at "a", and ${b} can still be replaced.
    const auto close = text.find('}', open + 2);
    if (close != std::string_view::npos) {
      const auto found = variables.find(std::string(text.substr(open, close + 1 - open)));
      if (found != variables.end()) {
        out += found->second;
        at = close + 1;
        continue;
      }
    }
    // Not a known placeholder here; a known one may still start inside it ("${a${b}").
    out += "${";
    at = open + 2;
  }
  // Copies whatever follows the last replacement, or the whole text when it has no "${" at all.
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::vector<std::string> expand_launch_arguments(const std::vector<std::string>& jvm, std::string_view main_class,
                                                 const std::vector<std::string>& game,
                                                 const LaunchVariables& variables) {
  std::vector<std::string> out;
  out.reserve(jvm.size() + 1 + game.size());
  for (const auto& item : jvm) out.push_back(replace_all(item, variables));
  out.push_back(replace_all(main_class, variables));
  for (const auto& item : game) out.push_back(replace_all(item, variables));
  return out;
}

void drop_empty_arguments(std::vector<std::string>& arguments) { std::erase(arguments, std::string()); }

std::string strip_uuid_dashes(std::string_view uuid) {
  std::string out;
  for (char c : uuid)
    if (c != '-') out += c;
  return out;
}

}  // namespace kyv::launcher
