// The responder handed to the core: one answer, on the main thread, even when the core answers
// from its own threads or drops the call.
#include "shell/page_reply.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kyv::shell {
namespace {

using models::CommandReply;

// Parallel records of each delivery: element i of on_main tells whether envelope i arrived on the
// thread that built the recorder.
struct Delivered {
  std::vector<std::string> envelopes;
  std::vector<bool> on_main;
};

// Runs the default main loop (owned by this thread) until `count` envelopes arrived.
void run_until(const Delivered& delivered, std::size_t count) {
  GMainContext* context = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  // Runs non-blocking iterations 1 ms apart until enough envelopes have arrived or five seconds
  // have passed. A responder that never posts therefore fails the count instead of hanging the
  // test.
  while (delivered.envelopes.size() < count && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, FALSE);
    g_usleep(1000);
  }
  // Whatever else was queued gets its chance too.
  while (g_main_context_iteration(context, FALSE)) {
  }
}

EnvelopeSink recorder(Delivered& delivered) {
  // Captured when the sink is built, on the test thread that later runs the main loop.
  const GThread* main_thread = g_thread_self();
  return [&delivered, main_thread](const std::string& envelope) {
    delivered.envelopes.push_back(envelope);
    delivered.on_main.push_back(g_thread_self() == main_thread);
  };
}

TEST(PageResponder, AnswersFromWorkerThreadsArriveOnTheMainThreadOnce) {
  Delivered delivered;
  {
    // Four worker copies all answer, and the scope closes before the loop runs, so every copy is
    // gone and any second envelope would already be queued. Which worker wins is not fixed, so
    // only the envelope's prefix is checked.
    auto reply = make_page_responder(recorder(delivered));
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([reply, i] { reply(CommandReply::value(std::to_string(i))); });
    }
    for (auto& worker : workers) worker.join();
  }
  run_until(delivered, 1);
  ASSERT_EQ(delivered.envelopes.size(), 1u);
  EXPECT_TRUE(delivered.on_main[0]);
  EXPECT_TRUE(delivered.envelopes[0].starts_with(R"({"ok":true,"value":)")) << delivered.envelopes[0];
}

TEST(PageResponder, DroppedWithoutAnswerOnAWorkerStillSettlesThePage) {
  Delivered delivered;
  {
    auto reply = make_page_responder(recorder(delivered));
    // Nulling the moved copy destroys the last responder on the worker thread, without any answer
    // having been given.
    std::thread worker([moved = std::move(reply)]() mutable { moved = nullptr; });
    worker.join();
  }
  run_until(delivered, 1);
  ASSERT_EQ(delivered.envelopes.size(), 1u);
  EXPECT_TRUE(delivered.on_main[0]);
  EXPECT_EQ(delivered.envelopes[0], std::string(R"({"ok":false,"error":")") + kNoAnswerText + "\"}");
}

TEST(PageResponder, ErrorAndRefusalKeepTheirShape) {
  Delivered delivered;
  {
    auto error = make_page_responder(recorder(delivered));
    auto refusal = make_page_responder(recorder(delivered));
    // Error text that is JSON arrives as an object, while refusal text arrives as a string. The
    // two threads run one after the other, so the error is expected first.
    std::thread([error] { error(CommandReply::error(R"({"code":"IO_ERROR"})")); }).join();
    std::thread([refusal] { refusal(CommandReply::refusal("invalid args")); }).join();
  }
  run_until(delivered, 2);
  ASSERT_EQ(delivered.envelopes.size(), 2u);
  EXPECT_EQ(delivered.envelopes[0], R"({"ok":false,"error":{"code":"IO_ERROR"}})");
  EXPECT_EQ(delivered.envelopes[1], R"({"ok":false,"error":"invalid args"})");
}

}  // namespace
}  // namespace kyv::shell
