#include "downloads/curl_pool.hpp"

namespace kyv::downloads {
namespace {

// Enough for the install's eight parallel downloads plus a few API requests beside them.
constexpr std::size_t kMaxIdleHandles = 16;

}  // namespace

std::unique_ptr<CurlPool> CurlPool::create() {
  auto pool = std::make_unique<CurlPool>();
  pool->share_ = curl_share_init();
  if (pool->share_ == nullptr) return nullptr;
  // Connections themselves stay per handle: curl does not support one connection cache used by
  // several threads at once.
  if (curl_share_setopt(pool->share_, CURLSHOPT_LOCKFUNC, &CurlPool::lock) != CURLSHE_OK ||
      curl_share_setopt(pool->share_, CURLSHOPT_UNLOCKFUNC, &CurlPool::unlock) != CURLSHE_OK ||
      curl_share_setopt(pool->share_, CURLSHOPT_USERDATA, pool.get()) != CURLSHE_OK ||
      curl_share_setopt(pool->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(pool->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return nullptr;
  }
  return pool;
}

CurlPool::~CurlPool() {
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

CurlPool::Lease CurlPool::acquire() {
  {
    std::lock_guard guard(idle_mutex_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return Lease(*this, easy);
    }
  }
  CURL* easy = curl_easy_init();
  if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  return Lease(*this, easy);
}

void CurlPool::give_back(CURL* easy) {
  // Reset before the handle is idle, so it keeps no pointer into the finished request (its error
  // buffer, header list, callbacks' data, body) while it waits. The share is not an option and
  // stays set, as do the handle's live connections.
  curl_easy_reset(easy);
  {
    std::lock_guard guard(idle_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void CurlPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlPool*>(self)->share_locks_[static_cast<std::size_t>(data)].lock();
}

void CurlPool::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlPool*>(self)->share_locks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace kyv::downloads
