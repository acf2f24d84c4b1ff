#pragma once
// The download client as tests use it: the test CA trusted, every real host name mapped to the
// local HTTPS fake, and the pauses between attempts recorded instead of slept.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "downloads/downloader.hpp"
#include "https_fake.hpp"
#include "test_ca.hpp"

namespace kyv::downloads {

struct TestClient {
  explicit TestClient(const test::HttpsFake& fake, bool record_pauses = true,
                      std::chrono::milliseconds stall_timeout = kStallTimeout) {
    DownloaderOptions options;
    options.stall_timeout = stall_timeout;
    options.extra_ca_file = test::test_pki().ca_file;
    options.connect_to = fake.connect_to_all();
    if (record_pauses) {
      // Parallel downloads may pause at the same moment.
      options.retry_wait = [pauses = pauses, mutex = std::make_shared<std::mutex>()](std::chrono::milliseconds pause) {
        const std::lock_guard lock(*mutex);
        pauses->push_back(pause);
      };
    }
    downloader = std::make_unique<Downloader>(Downloader::create(std::move(options)).value());
  }

  // Stands for the operation's cancel: downloads given cancel_check() stop once it is raised.
  models::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  [[nodiscard]] models::CancelCheck cancel_check() const {
    return [flag = cancel] { return flag->load(); };
  }
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::unique_ptr<Downloader> downloader;
};

}  // namespace kyv::downloads
