/*
 * Binds each of the page's 22 command names to a prepare step. That step decodes the command's
 * arguments and returns the work with them captured, so bad arguments are refused before any work
 * touches the state. The standard table is built from standard_specs on the first call of
 * standard(). A table holds its list as a shared pointer to a const vector, so copies share it and
 * none can change it. with copies the list, swaps one entry's prepare and returns a new table,
 * leaving the original as it was.
 */
#include "lib/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "lib/account_commands.hpp"
#include "lib/app_state.hpp"
#include "lib/diagnostics_commands.hpp"
#include "lib/game_commands.hpp"
#include "lib/launch_command.hpp"
#include "lib/mod_commands.hpp"
#include "lib/operation_commands.hpp"
#include "lib/settings_commands.hpp"
#include "lib/status_commands.hpp"
#include "settings/user_settings.hpp"

namespace kyv::lib {
namespace {

// add_user_mod: "path".
std::expected<CommandWork, Refusal> prepare_add_user_mod(const Arguments& args) {
  // A missing key or a value that does not read as text returns the refusal here. Otherwise the
  // closure captures the decoded path by move, and the work later runs with that bound copy.
  auto path = args.required<std::string>("path");
  if (!path) return std::unexpected(std::move(path.error()));
  return [path = std::move(*path)](AppState& state) { return add_user_mod_command(state, path); };
}

// set_mod_enabled: "id", "enabled".
std::expected<CommandWork, Refusal> prepare_set_mod_enabled(const Arguments& args) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(std::move(id.error()));
  // Keys are read in order, so when both "id" and "enabled" are bad, only the refusal for "id"
  // comes back.
  auto enabled = args.required<bool>("enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  return [id = std::move(*id), enabled = *enabled](AppState& state) {
    return set_mod_enabled_command(state, id, enabled);
  };
}

// delete_user_mod: "id".
std::expected<CommandWork, Refusal> prepare_delete_user_mod(const Arguments& args) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(std::move(id.error()));
  return [id = std::move(*id)](AppState& state) { return delete_user_mod_command(state, id); };
}

// save_settings: "settings".
std::expected<CommandWork, Refusal> prepare_save_settings(const Arguments& args) {
  // The whole settings object is decoded by json::read_value; whatever it rejects comes back as
  // one refusal naming the key "settings".
  auto settings = args.required<settings::UserSettings>("settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  return [settings = std::move(*settings)](AppState& state) { return save_settings_command(state, settings); };
}

// register_kyv: "username", "password", "passwordConfirmation", "email" (text or null).
std::expected<CommandWork, Refusal> prepare_register_kyv(const Arguments& args) {
  auth::Registration registration;
  // Each pair holds a key and a pointer to its member. Every decoded text is moved through that
  // pointer, and the first key that fails ends the loop with its refusal, so later keys are never
  // read.
  for (auto [key, field] :
       {std::pair{"username", &registration.username}, std::pair{"password", &registration.password},
        std::pair{"passwordConfirmation", &registration.password_confirmation}}) {
    auto text = args.required<std::string>(key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  // A missing or null "email" becomes an empty optional; only a present value that does not read
  // as text is refused.
  auto email = args.nullable<std::string>("email");
  if (!email) return std::unexpected(std::move(email.error()));
  registration.email = std::move(*email);
  return
      [registration = std::move(registration)](AppState& state) { return register_kyv_command(state, registration); };
}

// login_kyv: "username", "password", "otp" (text or null).
std::expected<CommandWork, Refusal> prepare_login_kyv(const Arguments& args) {
  auth::SignIn sign_in;
  for (auto [key, field] : {std::pair{"username", &sign_in.username}, std::pair{"password", &sign_in.password}}) {
    auto text = args.required<std::string>(key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  // "otp" follows the same rule as "email" in registration: missing or null gives none.
  auto otp = args.nullable<std::string>("otp");
  if (!otp) return std::unexpected(std::move(otp.error()));
  sign_in.otp = std::move(*otp);
  return [sign_in = std::move(sign_in)](AppState& state) { return login_kyv_command(state, sign_in); };
}

// Entries keep this order, which find searches and names reports. Only install_state sets
// answers_at_once; every other entry leaves it false.
std::vector<CommandSpec> standard_specs() {
  std::vector<CommandSpec> specs;
  specs.push_back({"bootstrap", without_arguments(bootstrap_command)});
  specs.push_back({"install_state", without_arguments(install_state_command), true});
  specs.push_back({"check_server", without_arguments(check_server_command)});
  specs.push_back({"refresh_snapshot", without_arguments(refresh_snapshot_command)});
  specs.push_back({"install_profile", without_arguments(install_profile_command)});
  specs.push_back({"cancel_install", without_arguments(cancel_install_command)});
  specs.push_back({"verify_profile", without_arguments(verify_profile_command)});
  specs.push_back({"update_modpack", without_arguments(update_modpack_command)});
  specs.push_back({"launch_game", without_arguments(launch_game_command)});
  specs.push_back({"stop_game", without_arguments(stop_game_command)});
  specs.push_back({"add_user_mod", prepare_add_user_mod});
  specs.push_back({"set_mod_enabled", prepare_set_mod_enabled});
  specs.push_back({"delete_user_mod", prepare_delete_user_mod});
  specs.push_back({"save_settings", prepare_save_settings});
  specs.push_back({"reset_settings", without_arguments(reset_settings_command)});
  specs.push_back({"register_kyv", prepare_register_kyv});
  specs.push_back({"login_kyv", prepare_login_kyv});
  specs.push_back({"logout_account", without_arguments(logout_account_command)});
  specs.push_back({"begin_microsoft_login", without_arguments(begin_microsoft_login_command)});
  specs.push_back({"poll_microsoft_login", without_arguments(poll_microsoft_login_command)});
  specs.push_back({"export_diagnostics", without_arguments(export_diagnostics_command)});
  specs.push_back({"open_logs", without_arguments(open_logs_command)});
  return specs;
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandSpec> specs)
    : specs_(std::make_shared<const std::vector<CommandSpec>>(std::move(specs))) {}

const CommandTable& CommandTable::standard() {
  // As a function-local static, the table is built once on first use, and the language makes
  // concurrent first calls wait for that one construction; every later call returns the same
  // table.
  static const CommandTable table(standard_specs());
  return table;
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  // A linear search over the entries. The first exact match wins, and nullptr tells the caller
  // that the name is unknown.
  const auto it = std::find_if(specs_->begin(), specs_->end(), [name](const CommandSpec& s) { return s.name == name; });
  return it == specs_->end() ? nullptr : &*it;
}

CommandTable CommandTable::with(std::string_view name, CommandPrepare prepare) const {
  // The whole list is copied, so this table and every table sharing its list keep their old work.
  auto specs = *specs_;
  const auto it = std::find_if(specs.begin(), specs.end(), [name](const CommandSpec& s) { return s.name == name; });
  if (it == specs.end()) {
    // The set of command names is fixed; replacing one that does not exist is a programming error.
    (void)std::fprintf(stderr, "no command named %.*s to replace\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  it->prepare = std::move(prepare);
  // Replaced work makes no promise to be quick.
  it->answers_at_once = false;
  return CommandTable(std::move(specs));
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // Names are copied in table order, so the result does not depend on the table staying alive.
  for (const auto& spec : *specs_) out.push_back(spec.name);
  return out;
}

CommandPrepare without_arguments(CommandWork work) {
  // The lambda ignores its Arguments and returns a copy of the bound work on every call, so any
  // object the page sends, even a non-empty one, is accepted.
  return [work = std::move(work)](const Arguments&) -> std::expected<CommandWork, Refusal> { return work; };
}

}  // namespace kyv::lib
