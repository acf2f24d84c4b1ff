#pragma once
// Long-lived curl easy handles, lent to one request at a time. Each handle keeps its own live
// connections between requests; DNS answers and TLS sessions are shared by all handles.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kyv::downloads {

class CurlPool {
 public:
  // Null when curl cannot make its share object.
  [[nodiscard]] static std::unique_ptr<CurlPool> create();
  CurlPool() = default;
  ~CurlPool();
  CurlPool(const CurlPool&) = delete;
  CurlPool& operator=(const CurlPool&) = delete;

  class Lease {
   public:
    Lease(CurlPool& pool, CURL* easy) : pool_(&pool), easy_(easy) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), easy_(std::exchange(other.easy_, nullptr)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (easy_ != nullptr) pool_->give_back(easy_);
    }
    [[nodiscard]] CURL* get() const { return easy_; }
    [[nodiscard]] explicit operator bool() const { return easy_ != nullptr; }

   private:
    CurlPool* pool_;
    CURL* easy_;
  };

  // A handle reset to curl's defaults (its connections and caches kept), or an empty lease when
  // curl cannot make one.
  [[nodiscard]] Lease acquire();

 private:
  void give_back(CURL* easy);
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex idle_mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace kyv::downloads
