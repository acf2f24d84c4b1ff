#include "shell/page_reply.hpp"

#include <atomic>
#include <memory>

#include "shell/main_thread.hpp"
#include "shell/shell_call.hpp"

namespace kyv::shell {
namespace {

// The sink holds WebKit objects: it is only ever called and released on the main thread. The
// first answer takes it along, so an answered call costs the main loop one wake-up, not two.
class PendingAnswer {
 public:
  explicit PendingAnswer(EnvelopeSink sink) : sink_(std::move(sink)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Runs after every answer() has returned (the last responder copy is gone).
  ~PendingAnswer() {
    if (answered_.load()) return;
    post_to_main([sink = std::move(sink_)]() mutable {
      sink(reply_envelope(models::CommandReply::refusal(kNoAnswerText)));
      sink = nullptr;
    });
  }

  void answer(const models::CommandReply& reply) {
    if (answered_.exchange(true)) return;
    post_to_main([sink = std::move(sink_), envelope = reply_envelope(reply)]() mutable {
      sink(envelope);
      sink = nullptr;
    });
  }

 private:
  std::atomic<bool> answered_{false};
  EnvelopeSink sink_;  // moved out by the first answer
};

}  // namespace

models::CommandResponder make_page_responder(EnvelopeSink sink) {
  auto pending = std::make_shared<PendingAnswer>(std::move(sink));
  return [pending](const models::CommandReply& reply) { pending->answer(reply); };
}

}  // namespace kyv::shell
