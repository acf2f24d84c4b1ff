/*
 * Tests the command dispatcher over a real app state built in a temporary data folder, with
 * downloads sent to a local HTTPS fake and secrets kept in memory. Each test passes a name and
 * JSON arguments to dispatch_command with a responder. PendingReply turns that callback into a
 * future the test can block on or peek at. Tests swap single table entries through
 * CommandTable::with to inject failing, throwing or blocking work. They then check the reply's
 * kind and payload, which thread answered, and whether calls overlap or queue on the state's
 * operation lock.
 */
#include "lib/dispatch.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "memory_secret_store.hpp"
#include "settings/user_settings.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::lib {
namespace {

using models::CommandReply;
using Kind = CommandReply::Kind;

// Compared as a whole vector with CommandTable::standard().names(), so the order and the count of
// twenty-two must match the table exactly.
const std::vector<std::string> kCommandNames = {
    "bootstrap",          "install_state",   "check_server",    "refresh_snapshot",      "install_profile",
    "cancel_install",     "verify_profile",  "update_modpack",  "launch_game",           "stop_game",
    "add_user_mod",       "set_mod_enabled", "delete_user_mod", "save_settings",         "reset_settings",
    "register_kyv",       "login_kyv",       "logout_account",  "begin_microsoft_login", "poll_microsoft_login",
    "export_diagnostics", "open_logs"};

// One pending answer: the responder hands it over from whichever thread answers.
class PendingReply {
 public:
  // The lambda holds its own copy of the shared_ptr, so the promise lives as long as the responder
  // does, even after this PendingReply is gone. A responder may be called only once, because a
  // second set_value on a std::promise throws.
  [[nodiscard]] models::CommandResponder responder() {
    return [promise = promise_](CommandReply reply) { promise->set_value(std::move(reply)); };
  }
  // A zero-length wait never blocks; tests use it to prove an answer was already there when
  // dispatch_command returned.
  [[nodiscard]] bool arrived() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  [[nodiscard]] CommandReply get() { return future_.get(); }

 private:
  // promise_ must be declared before future_, since future_ is initialised from it and members
  // initialise in declaration order.
  std::shared_ptr<std::promise<CommandReply>> promise_ = std::make_shared<std::promise<CommandReply>>();
  std::shared_future<CommandReply> future_ = promise_->get_future().share();
};

class DispatchTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME points into tmp, so every file the launcher writes lands in the per-test folder.
  void SetUp() override {
    StartOptions options;
    options.environment = platform::Environment({{"XDG_DATA_HOME", tmp.path().string()}});
    // Commands that reach a service or the credential store stay on this machine and in memory.
    options.downloader.extra_ca_file = test::test_pki().ca_file;
    // Every service host resolves to the fake's local port, and the test CA lets its certificate
    // verify.
    options.downloader.connect_to = services.connect_to_all();
    options.secrets = std::make_shared<test::MemorySecretStore>();
    auto started = init_app_state(options);
    // ASSERT in SetUp ends the test here, so no test body runs with a null state.
    ASSERT_TRUE(started.has_value()) << started.error().message;
    state = std::move(*started);
  }

  // Dispatches one call and waits for its answer.
  CommandReply call(const std::string& name, const std::string& args = "{}",
                    const CommandTable& table = CommandTable::standard()) {
    // Blocks until the responder fires; a command that never answers hangs the test.
    PendingReply pending;
    dispatch_command(state, table, name, args, pending.responder());
    return pending.get();
  }

  test::TempDir tmp;
  test::HttpsFake services;
  std::shared_ptr<AppState> state;
};

TEST_F(DispatchTest, TheTableHoldsExactlyTheTwentyTwoCommandNames) {
  EXPECT_EQ(CommandTable::standard().names(), kCommandNames);
}

TEST_F(DispatchTest, OnlyExactNamesAreHandledAndOthersAreRefusedAtOnce) {
  // Near misses: case, surrounding whitespace, a trailing newline, other separators and an
  // embedded NUL. The explicit length 10 keeps the NUL after the nine letters. Matching is
  // therefore exact byte comparison.
  const std::string unknown[] = {
      "Bootstrap",     "bootstrap ",   " bootstrap", "BOOTSTRAP", "", "bootstrap\n", std::string("bootstrap\0", 10),
      "install-state", "installState", "open_log"};
  for (const auto& name : unknown) {
    SCOPED_TRACE(testing::Message() << "'" << name << "'");
    PendingReply pending;
    dispatch_command(state, CommandTable::standard(), name, "{}", pending.responder());
    // Unknown names are refused synchronously, with no trip to a worker thread.
    ASSERT_TRUE(pending.arrived());  // answered before dispatch_command returned
    const auto reply = pending.get();
    EXPECT_EQ(reply.kind, Kind::refusal);
    // The refusal echoes the name as given, NUL and whitespace included.
    EXPECT_EQ(reply.payload, "command " + name + " not found");
  }
  // Serialised defaults give save_settings a complete settings object, so it gets past argument
  // decoding.
  const std::string settings_args =
      R"({"settings":)" + settings::settings_file_text(settings::UserSettings::defaults(tmp / "instance")).value() +
      "}";
  for (const auto& name : kCommandNames) {
    SCOPED_TRACE(name);
    // Each command gets the smallest arguments that decode. Only a refusal fails here, so errors
    // from the work itself, such as a service that turns the call down, still count as handled.
    const auto reply =
        call(name, name == "add_user_mod"      ? R"({"path":"/tmp/a.jar"})"
                   : name == "set_mod_enabled" ? R"({"id":"a","enabled":true})"
                   : name == "delete_user_mod" ? R"({"id":"a"})"
                   : name == "save_settings"   ? settings_args
                   : name == "register_kyv"    ? R"({"username":"u","password":"p","passwordConfirmation":"p"})"
                   : name == "login_kyv"       ? R"({"username":"u","password":"p"})"
                                               : "{}");
    EXPECT_NE(reply.kind, Kind::refusal) << reply.payload;
  }
}

TEST_F(DispatchTest, ArgumentsThatDoNotDecodeAreRefusedWithTheKeyCommandAndComplaint) {
  struct Case {
    const char* command;
    const char* args;
    const char* refusal;
  };
  // The refusal format is "invalid args `key` for command `name`: complaint". The key part is left
  // out when the arguments are not a JSON object, as the last case shows. Keys are case-sensitive,
  // as "Path" shows.
  const Case cases[] = {
      {"set_mod_enabled", R"({"id":"sodium","enabled":"true"})",
       "invalid args `enabled` for command `set_mod_enabled`: invalid type: string \"true\", expected a boolean"},
      {"set_mod_enabled", R"({"enabled":true})",
       "invalid args `id` for command `set_mod_enabled`: missing required key `id`"},
      {"set_mod_enabled", R"({"id":null,"enabled":true})",
       "invalid args `id` for command `set_mod_enabled`: invalid type: null, expected a string"},
      {"add_user_mod", R"({})", "invalid args `path` for command `add_user_mod`: missing required key `path`"},
      {"add_user_mod", R"({"Path":"/tmp/a.jar"})",
       "invalid args `path` for command `add_user_mod`: missing required key `path`"},
      {"delete_user_mod", R"({"id":7})",
       "invalid args `id` for command `delete_user_mod`: invalid type: integer `7`, expected a string"},
      {"save_settings", R"({})",
       "invalid args `settings` for command `save_settings`: missing required key `settings`"},
      {"save_settings", R"({"settings":{"gameDirectory":"/data/instance"}})",
       "invalid args `settings` for command `save_settings`: missing field `minMemoryMb`"},
      {"register_kyv", R"({"username":"u","password":"p","passwordConfirmation":"p","email":5})",
       "invalid args `email` for command `register_kyv`: invalid type: integer `5`, expected a string"},
      {"register_kyv", R"({"username":"u","password":"p"})",
       "invalid args `passwordConfirmation` for command `register_kyv`: missing required key `passwordConfirmation`"},
      {"login_kyv", R"({"username":"u","password":"p","otp":123456})",
       "invalid args `otp` for command `login_kyv`: invalid type: integer `123456`, expected a string"},
      {"install_state", R"([])", "invalid args for command `install_state`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.args);
    const auto reply = call(c.command, c.args);
    EXPECT_EQ(reply.kind, Kind::refusal);
    EXPECT_EQ(reply.payload, c.refusal);
  }
}

TEST_F(DispatchTest, NullableArgumentsTreatAMissingKeyAsNull) {
  struct Case {
    const char* args;
    std::optional<std::string> email;
  };
  const Case cases[] = {
      {R"({})", std::nullopt}, {R"({"email":null})", std::nullopt}, {R"({"email":"a@b.c"})", "a@b.c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Arguments::parse is exercised directly, outside the dispatcher; nullable yields an expected
    // holding an optional.
    auto args = Arguments::parse("register_kyv", c.args);
    ASSERT_TRUE(args.has_value());
    auto email = args->nullable<std::string>("email");
    ASSERT_TRUE(email.has_value()) << email.error();
    EXPECT_EQ(*email, c.email);
  }
  // Through the dispatcher: register_kyv without "email" gets past decoding like "email": null.
  const auto absent = call("register_kyv", R"({"username":"u","password":"p","passwordConfirmation":"p"})");
  const auto null = call("register_kyv", R"({"username":"u","password":"p","passwordConfirmation":"p","email":null})");
  // Registration goes past decoding and fails later in the work itself. Equal replies show an
  // absent key and an explicit null decode alike.
  EXPECT_EQ(absent.kind, Kind::error);
  EXPECT_EQ(absent, null);
}

TEST_F(DispatchTest, AFailingCommandAnswersTheErrorObject) {
  const auto table = CommandTable::standard().with(
      "bootstrap", without_arguments([](AppState&) -> CommandAnswer {
        // fail wraps the error so the dispatcher answers it with Kind::error and a JSON payload,
        // not a value.
        return fail(error::io_error("прочитать bootstrap.json", std::make_error_code(std::errc::io_error)));
      }));
  const auto reply = call("bootstrap", "{}", table);
  ASSERT_EQ(reply.kind, Kind::error);
  const auto error = nlohmann::json::parse(reply.payload);
  EXPECT_EQ(error.at("code"), "IO_ERROR");
  EXPECT_NE(error.at("message").get<std::string>().find("bootstrap.json"), std::string::npos);
  EXPECT_TRUE(error.at("retryable").is_boolean());
  EXPECT_TRUE(error.at("detail").is_string());
}

TEST_F(DispatchTest, InstallStateAnswersTheProgressRecord) {
  EXPECT_EQ(call("install_state"), CommandReply::value(R"({"stage":"Ожидание","currentFile":null,"completedBytes":0,)"
                                                       R"("totalBytes":0,"speedBytesPerSecond":0,"etaSeconds":null,)"
                                                       R"("active":false,"cancellable":false})"));
  // Stage with a total of 10 bytes and active set; the progress callback then reports 4 bytes of
  // "a.jar.part". The expected currentFile of "a.jar" shows the ".part" suffix is dropped.
  set_install_stage(*state, "Проверка файлов", 10, true);
  state->install_progress()(4, "a.jar.part");
  const auto answer = nlohmann::json::parse(call("install_state").payload);
  EXPECT_EQ(answer.at("stage"), "Проверка файлов");
  EXPECT_EQ(answer.at("currentFile"), "a.jar");
  EXPECT_EQ(answer.at("completedBytes"), 4);
  EXPECT_EQ(answer.at("active"), true);
}

// The page polls progress several times a second; the poll skips the thread hops of other calls.
TEST_F(DispatchTest, TheProgressPollIsAnsweredOnTheCallersThreadOtherCallsAndReplacedWorkOnTheirOwn) {
  std::thread::id answered_on;
  PendingReply poll;
  // The thread id is recorded inside the responder, so it names whichever thread actually
  // answered.
  dispatch_command(state, CommandTable::standard(), "install_state", "{}",
                   [&answered_on, inner = poll.responder()](CommandReply reply) {
                     answered_on = std::this_thread::get_id();
                     inner(std::move(reply));
                   });
  ASSERT_TRUE(poll.arrived()) << "answered before dispatch_command returned";
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(nlohmann::json::parse(poll.get().payload).at("stage"), "Ожидание");

  // Work put in its place makes no such promise: it waits here for this thread, so it must run
  // on a thread of its own.
  auto go = std::make_shared<std::promise<void>>();
  // The replacement blocks until go is set, and go is only set after dispatch_command returns. Run
  // on the caller's thread, it would deadlock, so the test passing proves it ran elsewhere.
  const auto table = CommandTable::standard().with(
      "install_state", without_arguments([ready = go->get_future().share()](AppState&) -> CommandAnswer {
        ready.wait();
        return "slow";
      }));
  PendingReply slow;
  dispatch_command(state, table, "install_state", "{}", slow.responder());
  EXPECT_FALSE(slow.arrived());
  go->set_value();
  EXPECT_EQ(slow.get(), CommandReply::value(R"("slow")"));
}

TEST_F(DispatchTest, CancelInstallRaisesTheStatesFlagAndLogsOnce) {
  // A snapshot of progress, to show that cancelling touches only the flag and not the progress
  // record.
  const auto progress_before = state->install->copy();
  EXPECT_EQ(call("cancel_install"), CommandReply::value("null"));
  EXPECT_TRUE(state->cancel->load());
  EXPECT_EQ(state->install->copy(), progress_before);
  const auto lines = state->log->recent();
  // One line precedes the warning; the stop_game test shows a fresh state's log also holds one
  // line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" [WARN] Installation cancellation requested")) << lines[1];
}

TEST_F(DispatchTest, AnythingThrownByTheWorkIsAnsweredAsAnInternalError) {
  const auto table = CommandTable::standard().with(
      "refresh_snapshot", without_arguments([](AppState&) -> CommandAnswer { throw std::runtime_error("boom"); }));
  const auto reply = call("refresh_snapshot", "{}", table);
  ASSERT_EQ(reply.kind, Kind::error);
  const auto error = nlohmann::json::parse(reply.payload);
  EXPECT_EQ(error.at("code"), "INTERNAL_ERROR");
  EXPECT_EQ(error.at("detail"), "boom");
}

TEST_F(DispatchTest, TwoCallsOfOneCommandRunAtTheSameTime) {
  // Each call waits until both have started: a dispatcher that ran them one after the other
  // would never answer.
  auto both_running = std::make_shared<std::latch>(2);
  const auto table =
      CommandTable::standard().with("refresh_snapshot", without_arguments([both_running](AppState&) -> CommandAnswer {
                                      both_running->arrive_and_wait();
                                      return "ran";
                                    }));
  PendingReply first;
  PendingReply second;
  dispatch_command(state, table, "refresh_snapshot", "{}", first.responder());
  dispatch_command(state, table, "refresh_snapshot", "{}", second.responder());
  EXPECT_EQ(first.get(), CommandReply::value(R"("ran")"));
  EXPECT_EQ(second.get(), CommandReply::value(R"("ran")"));
}

TEST_F(DispatchTest, ASecondLongOperationWaitsForTheOperationLockWhileProgressPollsStillAnswer) {
  struct Trace {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    std::vector<std::string> copy() {
      std::lock_guard lock(mutex);
      return events;
    }
  };
  // Everything the work captures is held by shared_ptr, because the lambda is copied into the
  // table and runs on other threads.
  auto trace = std::make_shared<Trace>();
  auto first_holds = std::make_shared<std::promise<void>>();
  auto second_waiting = std::make_shared<std::promise<void>>();
  auto release_first = std::make_shared<std::promise<void>>();
  auto release = release_first->get_future().share();
  // Numbers the calls in the order their work starts. The test waits for the first call to hold
  // the lock before dispatching the second, so the first always gets 1.
  auto call_number = std::make_shared<std::atomic<int>>(0);

  const auto table =
      CommandTable::standard().with("install_profile", without_arguments([=](AppState& s) -> CommandAnswer {
                                      const int n = ++*call_number;
                                      // Signalled before taking the lock, so the test knows the
                                      // second call's work is running and is about to block on
                                      // s.operation.
                                      if (n == 2) second_waiting->set_value();
                                      std::lock_guard operation(s.operation);
                                      trace->add("start " + std::to_string(n));
                                      set_install_stage(s, "Подготовка профиля", 0, true);
                                      if (n == 1) {
                                        first_holds->set_value();
                                        release.wait();
                                      }
                                      set_install_stage(s, "Установка завершена", 0, false);
                                      trace->add("end " + std::to_string(n));
                                      return nullptr;
                                    }));

  PendingReply first;
  dispatch_command(state, table, "install_profile", "{}", first.responder());
  first_holds->get_future().wait();
  PendingReply second;
  dispatch_command(state, table, "install_profile", "{}", second.responder());
  second_waiting->get_future().wait();  // its work has started and now waits for the lock

  // Progress polls answer while one operation holds the lock and another waits for it.
  for (int i = 0; i < 3; ++i) {
    // Polls use the table whose install_state is the standard one, answered inline without the
    // operation lock; otherwise they would block behind the holder.
    const auto poll = call("install_state", "{}", table);
    ASSERT_EQ(poll.kind, Kind::value);
    EXPECT_EQ(nlohmann::json::parse(poll.payload).at("stage"), "Подготовка профиля");
  }
  EXPECT_FALSE(first.arrived());
  EXPECT_FALSE(second.arrived());
  // Only "start 1" so far: the second call is stuck at the lock and has not yet traced anything.
  EXPECT_EQ(trace->copy(), std::vector<std::string>{"start 1"});

  release_first->set_value();
  EXPECT_EQ(first.get(), CommandReply::value("null"));
  EXPECT_EQ(second.get(), CommandReply::value("null"));
  // Strict order with no interleaving shows s.operation serialised the two installs.
  EXPECT_EQ(trace->copy(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

TEST_F(DispatchTest, TheHandlerGivenToTheShellDispatchesOverTheState) {
  // command_handler binds the state and returns a callable taking a name, arguments and a
  // responder, routed through the standard table.
  auto handler = command_handler(state);
  PendingReply pending;
  handler("cancel_install", "{}", pending.responder());
  EXPECT_EQ(pending.get(), CommandReply::value("null"));
  EXPECT_TRUE(state->cancel->load());
}

}  // namespace
}  // namespace kyv::lib

namespace kyv::lib {
namespace {

TEST_F(DispatchTest, StopGameEndsTheGameInTheSlotAndAnswersNullWhenNoneRuns) {
  // With an empty game slot, stop_game answers null and adds no log line, so the log keeps its
  // single start-up line.
  EXPECT_EQ(call("stop_game"), CommandReply::value("null"));
  EXPECT_EQ(state->log->recent().size(), 1u);

  processes::SpawnOptions sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"60"};
  auto child = processes::ChildProcess::spawn(sleeper);
  ASSERT_TRUE(child);
  const auto pid = child->pid();
  // The spawned child is moved into the state's game slot under its lock, as a launch would leave
  // it.
  state->game.lock().store(std::move(*child));
  EXPECT_EQ(call("stop_game"), CommandReply::value("null"));
  EXPECT_FALSE(state->game.lock().occupied());
  // kill with signal 0 still succeeds on an unreaped zombie, so failure here means the process was
  // both ended and waited for.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(state->log->recent().back().ends_with(" [WARN] Minecraft process was stopped by the launcher"));
}

}  // namespace
}  // namespace kyv::lib
