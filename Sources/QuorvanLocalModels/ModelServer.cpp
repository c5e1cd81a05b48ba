#include "QuorvanLocalModels/ModelServer.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Json.h"

namespace quorvan::localmodels {

namespace {

constexpr long kTimeoutMs = 2000;
// A model list is a few kilobytes; a server that sends far more is not the model server.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

// The whole body of a GET answered with status 200, or absent.
std::optional<std::string> fetch(const std::string& url) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::nullopt;
  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // safe off the main thread
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // the loopback server is never behind a proxy
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  return body;
}

}  // namespace

bool ready(std::string_view base) {
  auto body = fetch(std::string(base) + "/api/tags");
  if (!body) return false;
  Json list = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!list.is_object()) return false;
  auto models = list.find("models");
  if (models == list.end() || !models->is_array()) return false;
  std::vector<std::string> names;
  for (const auto& model : *models) {
    if (!model.is_object()) return false;
    auto name = model.find("name");
    if (name != model.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return wire::LocalModel::ready(names);
}

}  // namespace quorvan::localmodels
