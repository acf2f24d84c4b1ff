#include <libsecret/secret.h>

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

SecretStoreFailure failure_of(GError* raw, std::string_view fallback) {
  ErrorPtr error(raw);
  return {error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback)};
}

class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(ServicePtr service, std::string service_name, std::string account)
      : service_(std::move(service)), service_name_(std::move(service_name)), account_(std::move(account)) {}

  std::expected<std::string, SecretStoreFailure> get() const override {
    GError* error = nullptr;
    ValuePtr value(secret_service_lookup_sync(service_.get(), &kSchema, attributes().get(), nullptr, &error));
    if (error != nullptr) return std::unexpected(failure_of(error, ""));
    if (value == nullptr) return std::unexpected(SecretStoreFailure{"No matching entry found in the Secret Service"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  std::expected<void, SecretStoreFailure> set(std::string_view secret) const override {
    const std::string label = fmt::format("{} ({})", account_, service_name_);
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    // Same attributes replace the earlier item instead of adding a second one.
    if (!secret_service_store_sync(service_.get(), &kSchema, attributes().get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &error)) {
      return std::unexpected(failure_of(error, "The Secret Service did not store the entry"));
    }
    return {};
  }

  std::expected<void, SecretStoreFailure> remove() const override {
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(service_.get(), &kSchema, attributes().get(), nullptr, &error);
    if (error != nullptr) return std::unexpected(failure_of(error, ""));
    if (!removed) return std::unexpected(SecretStoreFailure{"No matching entry found in the Secret Service"});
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

  ServicePtr service_;
  std::string service_name_;
  std::string account_;
};

class LibsecretStore final : public SecretStore {
 public:
  std::expected<std::unique_ptr<SecretEntry>, SecretStoreFailure> entry(std::string_view service,
                                                                        std::string_view account) const override {
    GError* error = nullptr;
    // Opening the session is a round trip to the service: a bus without one fails here, before
    // any entry is touched.
    ServicePtr handle(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (handle == nullptr || error != nullptr) {
      return std::unexpected(failure_of(error, "The Secret Service is not reachable"));
    }
    return std::make_unique<LibsecretEntry>(std::move(handle), std::string(service), std::string(account));
  }
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace kyv::platform
