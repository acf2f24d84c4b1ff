#include <libsecret/secret.h>

#include <chrono>

#include <fmt/format.h>

#include "platform/secret_store.hpp"

namespace kyv::platform {
namespace {

// The generic schema: any Secret Service client (secret-tool included) finds the entries by
// their two attributes.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableFree {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

struct ServiceFree {
  void operator()(SecretService* s) const noexcept { g_object_unref(s); }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceFree>;

struct ValueFree {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

struct ObjectFree {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using AsyncResult = std::unique_ptr<GAsyncResult, ObjectFree>;

struct ItemListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// One store call, made asynchronously on a main context of this thread's own, and given up when its
// deadline passes. libsecret's blocking calls wait for an unlock or "create keyring" prompt with no
// limit. The call is not cancelled: dismissing gnome-keyring's prompt from the client brought the
// daemon down. Its prompt stays for the player to answer or close.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(Clock::now() + limit) {}

  // Starts `begin(cancellable, callback, data)` and waits for its result; none when the deadline
  // passed first.
  template <class Begin>
  [[nodiscard]] AsyncResult run(Begin begin) {
    if (passed_) return AsyncResult(nullptr);
    // A call given up on keeps its context and its answer slot: both stay valid (and are leaked)
    // for an answer that may still come.
    GMainContext* context = g_main_context_new();
    auto* pending = new Pending();
    g_main_context_push_thread_default(context);
    begin(nullptr, &Deadline::on_done, pending);
    // Wakes the loop now and then to look at the clock.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    while (pending->result == nullptr && !passed_) {
      if (Clock::now() >= end_) {
        passed_ = true;
        break;
      }
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    g_main_context_pop_thread_default(context);
    if (pending->result == nullptr) return AsyncResult(nullptr);
    AsyncResult result(pending->result);
    delete pending;
    g_main_context_unref(context);
    return result;
  }

  [[nodiscard]] bool passed() const { return passed_; }

 private:
  using Clock = std::chrono::steady_clock;

  struct Pending {
    GAsyncResult* result = nullptr;
  };
  static void on_done(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  }

  Clock::time_point end_;
  bool passed_ = false;
};

SecretStoreFailure failure_of(GError* raw, std::string_view fallback, const Deadline& deadline) {
  ErrorPtr error(raw);
  if (deadline.passed()) {
    return {"The Secret Service did not answer in time: the keyring is locked and nobody unlocked it",
            SecretFailureKind::locked};
  }
  if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return {error->message != nullptr ? std::string(error->message) : "The keyring is locked",
            SecretFailureKind::locked};
  }
  return {error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback)};
}

SecretStoreFailure absent() { return {"No matching entry found in the Secret Service", SecretFailureKind::absent}; }

class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(ServicePtr service, std::string service_name, std::string account, std::chrono::milliseconds limit)
      : service_(std::move(service)),
        service_name_(std::move(service_name)),
        account_(std::move(account)),
        limit_(limit) {}

  std::expected<bool, SecretStoreFailure> present() const override {
    Deadline deadline(limit_);
    auto items = search(deadline);
    if (!items) return std::unexpected(std::move(items.error()));
    if (*items == nullptr) return false;
    if (any_locked(items->get())) return std::unexpected(locked());
    return true;
  }

  std::expected<std::string, SecretStoreFailure> get() const override {
    Deadline deadline(limit_);
    const Attributes attrs = attributes();
    const auto done = deadline.run([&](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
      secret_service_lookup(service_.get(), &kSchema, attrs.get(), c, callback, data);
    });
    if (!done) return std::unexpected(failure_of(nullptr, "", deadline));
    GError* error = nullptr;
    ValuePtr value(secret_service_lookup_finish(service_.get(), done.get(), &error));
    if (error != nullptr) return std::unexpected(failure_of(error, "", deadline));
    if (value == nullptr) return std::unexpected(absent_or_locked(deadline));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  std::expected<void, SecretStoreFailure> set(std::string_view secret) const override {
    Deadline deadline(limit_);
    const std::string label = fmt::format("{} ({})", account_, service_name_);
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const Attributes attrs = attributes();
    // Same attributes replace the earlier item instead of adding a second one.
    const auto done = deadline.run([&](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
      secret_service_store(service_.get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                           c, callback, data);
    });
    if (!done) return std::unexpected(failure_of(nullptr, "", deadline));
    GError* error = nullptr;
    if (!secret_service_store_finish(service_.get(), done.get(), &error)) {
      return std::unexpected(failure_of(error, "The Secret Service did not store the entry", deadline));
    }
    return {};
  }

  std::expected<void, SecretStoreFailure> remove() const override {
    Deadline deadline(limit_);
    // The service's clear call skips a locked item and still answers "no error": find the items
    // first, and unlock them (which may prompt) before removing.
    auto items = search(deadline);
    if (!items) return std::unexpected(std::move(items.error()));
    if (*items == nullptr) return std::unexpected(absent());
    if (any_locked(items->get())) {
      const auto unlocking = deadline.run([&](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
        secret_service_unlock(service_.get(), items->get(), c, callback, data);
      });
      if (!unlocking) return std::unexpected(failure_of(nullptr, "", deadline));
      GError* error = nullptr;
      GList* unlocked = nullptr;
      secret_service_unlock_finish(service_.get(), unlocking.get(), &unlocked, &error);
      const ItemList unlocked_items(unlocked);
      if (error != nullptr) return std::unexpected(failure_of(error, "", deadline));
      if (g_list_length(unlocked) != g_list_length(items->get())) return std::unexpected(locked());
    }
    const Attributes attrs = attributes();
    const auto done = deadline.run([&](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
      secret_service_clear(service_.get(), &kSchema, attrs.get(), c, callback, data);
    });
    if (!done) return std::unexpected(failure_of(nullptr, "", deadline));
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_finish(service_.get(), done.get(), &error);
    if (error != nullptr) return std::unexpected(failure_of(error, "", deadline));
    if (!removed) return std::unexpected(absent_or_locked(deadline));
    return {};
  }

 private:
  [[nodiscard]] Attributes attributes() const {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the texts: they live as long as this entry.
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return table;
  }

  // Every item under this entry's address, locked ones included; nothing is unlocked.
  [[nodiscard]] std::expected<ItemList, SecretStoreFailure> search(Deadline& deadline) const {
    const Attributes attrs = attributes();
    const auto done = deadline.run([&](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
      secret_service_search(service_.get(), &kSchema, attrs.get(), SECRET_SEARCH_ALL, c, callback, data);
    });
    if (!done) return std::unexpected(failure_of(nullptr, "", deadline));
    GError* error = nullptr;
    ItemList items(secret_service_search_finish(service_.get(), done.get(), &error));
    if (error != nullptr) return std::unexpected(failure_of(error, "", deadline));
    return items;
  }

  static bool any_locked(GList* items) {
    for (GList* item = items; item != nullptr; item = item->next) {
      if (secret_item_get_locked(SECRET_ITEM(item->data))) return true;
    }
    return false;
  }

  static SecretStoreFailure locked() { return {"The keyring holding the entry is locked", SecretFailureKind::locked}; }

  // A lookup or clear that found nothing it could use: a locked item (an unlock prompt that was
  // dismissed) is told apart from no item at all.
  [[nodiscard]] SecretStoreFailure absent_or_locked(Deadline& deadline) const {
    if (deadline.passed()) return failure_of(nullptr, "", deadline);
    auto items = search(deadline);
    if (items && *items != nullptr && any_locked(items->get())) return locked();
    return absent();
  }

  ServicePtr service_;
  std::string service_name_;
  std::string account_;
  std::chrono::milliseconds limit_;
};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds limit) : limit_(limit) {}

  std::expected<std::unique_ptr<SecretEntry>, SecretStoreFailure> entry(std::string_view service,
                                                                        std::string_view account) const override {
    Deadline deadline(limit_);
    // Opening the session is a round trip to the service: a bus without one fails here, before
    // any entry is touched.
    const auto done = deadline.run([](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
      secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, callback, data);
    });
    if (!done) return std::unexpected(failure_of(nullptr, "", deadline));
    GError* error = nullptr;
    ServicePtr handle(secret_service_get_finish(done.get(), &error));
    if (handle == nullptr || error != nullptr) {
      return std::unexpected(failure_of(error, "The Secret Service is not reachable", deadline));
    }
    return std::make_unique<LibsecretEntry>(std::move(handle), std::string(service), std::string(account), limit_);
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store(std::chrono::milliseconds deadline) {
  return std::make_shared<LibsecretStore>(deadline);
}

}  // namespace kyv::platform
