#pragma once
// A small W3C WebDriver client for WebKitWebDriver: start the driver, open a session on the
// launcher's binary, run scripts in the page. Shared by the end-to-end tests and the bench.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"

namespace kyv::test {

// A TCP port nobody listens on right now.
inline int free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct HttpAnswer {
  long status = 0;  // 0: no answer (connection refused, timeout)
  nlohmann::json body;
};

inline HttpAnswer http_json(const std::string& method, const std::string& url, const nlohmann::json* payload,
                            std::chrono::milliseconds timeout) {
  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string received;
  const std::string sent = payload != nullptr ? payload->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (payload != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = nlohmann::json::parse(received, nullptr, false);
  }
  curl_slist_free_all(headers);
  return answer;
}

class WebDriverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebDriverSession;

// WebKitWebDriver on a free port; the driver starts the browser binary of each session. A
// `wrapper` (a command line that ends by running its arguments) starts the driver inside it.
class WebDriver {
 public:
  explicit WebDriver(const std::vector<std::string>& env, std::vector<std::string> wrapper = {})
      : port_(free_local_port()),
        process_(with_driver(std::move(wrapper), port_), env),
        base_("http://127.0.0.1:" + std::to_string(port_)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (http_json("GET", base_ + "/status", nullptr, std::chrono::seconds(1)).status != 200) {
      if (std::chrono::steady_clock::now() > deadline) throw WebDriverError("WebKitWebDriver did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;
  // Browsers the driver started end with it, also when their session was never closed (they
  // would otherwise outlive the test and hold its output open).
  ~WebDriver() {
    for (pid_t pid : descendants_of(process_.pid())) ::kill(pid, SIGKILL);
  }

  // The process the test started (the wrapper, if any); the driver and the browsers are below it.
  [[nodiscard]] pid_t pid() const { return process_.pid(); }

  // The command's value; throws with the driver's message on an error answer.
  nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json* payload = nullptr,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const HttpAnswer answer = http_json(method, base_ + path, payload, timeout);
    if (answer.status == 0) throw WebDriverError(method + " " + path + ": no answer from WebKitWebDriver");
    const nlohmann::json& value = answer.body.is_object() ? answer.body["value"] : answer.body;
    if (answer.status != 200) {
      throw WebDriverError(method + " " + path + ": " + (value.is_object() ? value.dump() : answer.body.dump()));
    }
    return value;
  }

 private:
  static std::vector<std::string> with_driver(std::vector<std::string> wrapper, int port) {
    wrapper.insert(wrapper.end(), {"WebKitWebDriver", "--port=" + std::to_string(port)});
    return wrapper;
  }

  int port_;
  ChildProcess process_;
  std::string base_;
};

class WebDriverSession {
 public:
  WebDriverSession(WebDriver& driver, const std::string& binary, const std::vector<std::string>& args)
      : driver_(driver) {
    const nlohmann::json capabilities = {
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    id_ = driver_.command("POST", "/session", &capabilities)["sessionId"].get<std::string>();
  }
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;
  ~WebDriverSession() {
    try {
      driver_.command("DELETE", "/session/" + id_, nullptr, std::chrono::seconds(10));
    } catch (const WebDriverError&) {
      // The browser may already be gone; the driver ends it with itself.
    }
  }

  nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json* payload = nullptr,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return driver_.command(method, "/session/" + id_ + path, payload, timeout);
  }

  // Runs `script` (a function body; arguments in `arguments`) and answers its return value.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) {
    const nlohmann::json payload = {{"script", script}, {"args", args}};
    return command("POST", "/execute/sync", &payload);
  }

  // Runs `script`, which ends by calling its last argument with the answer.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) {
    const nlohmann::json payload = {{"script", script}, {"args", args}};
    return command("POST", "/execute/async", &payload);
  }

  // Polls `condition` (a script returning a boolean, given `args`) until it holds.
  bool wait_until(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(60),
                  const nlohmann::json& args = nlohmann::json::array()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (execute(condition, args) == true) return true;
      } catch (const WebDriverError&) {
        // The page may be between documents.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string url() { return command("GET", "/url").get<std::string>(); }
  std::string title() { return command("GET", "/title").get<std::string>(); }

 private:
  WebDriver& driver_;
  std::string id_;
};

}  // namespace kyv::test
