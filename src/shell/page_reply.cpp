#include "shell/page_reply.hpp"

#include <atomic>
#include <memory>

#include "shell/main_thread.hpp"
#include "shell/shell_call.hpp"

namespace kyv::shell {
namespace {

class PendingAnswer {
 public:
  explicit PendingAnswer(EnvelopeSink sink) : sink_(std::make_shared<EnvelopeSink>(std::move(sink))) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // The sink holds WebKit objects: it is only ever called and released on the main thread.
  ~PendingAnswer() {
    const bool answered = answered_.load();
    post_to_main([sink = std::move(sink_), answered]() mutable {
      if (!answered) (*sink)(reply_envelope(models::CommandReply::refusal(kNoAnswerText)));
      sink.reset();
    });
  }

  void answer(models::CommandReply reply) {
    if (answered_.exchange(true)) return;
    post_to_main([sink = sink_, envelope = reply_envelope(reply)]() mutable {
      (*sink)(envelope);
      sink.reset();
    });
  }

 private:
  std::atomic<bool> answered_{false};
  std::shared_ptr<EnvelopeSink> sink_;
};

}  // namespace

models::CommandResponder make_page_responder(EnvelopeSink sink) {
  auto pending = std::make_shared<PendingAnswer>(std::move(sink));
  return [pending](models::CommandReply reply) { pending->answer(std::move(reply)); };
}

}  // namespace kyv::shell
