#include "QuorvanDaemon/Gateway/Models/OllamaWire.h"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "QuorvanDaemon/Gateway/Service/ServeBounds.h"

namespace quorvan::daemon {

namespace {

// Keeps the reply up to its cap; a chunk past the cap ends the transfer (curl fails a
// write callback that takes less than it was given).
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto* reply = static_cast<std::string*>(out);
  const std::size_t n = size * count;
  if (n > OllamaDefaults::maxReplyBytes - reply->size()) return 0;
  reply->append(data, n);
  return n;
}

int abortWhenStopped(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

// POSTs a JSON body and gives the reply's body only for status 200. Redirects are
// never followed, nothing is kept between calls (no cookies, no cache), no proxy is
// asked, and the transfer ends at the timeout, as soon as `stop` is requested, or when
// the reply outgrows its cap.
std::optional<std::string> post(const std::string& url, const std::string& body, double timeout, std::stop_token stop) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::nullopt;
  CURL* h = curl.get();
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
  std::string reply;
  long timeoutMs = static_cast<long>(std::max(1.0, timeout * 1000.0));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abortWhenStopped);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  return reply;
}

}  // namespace

namespace OllamaWire {

std::string generateBody(std::string_view prompt, std::string_view model, std::optional<double> temperature,
                         std::optional<std::int64_t> seed) {
  nlohmann::ordered_json body{{"model", model},
                              {"prompt", prompt},
                              {"stream", false},
                              {"keep_alive", OllamaDefaults::keepAlive}};
  if (temperature || seed) {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    if (temperature) options["temperature"] = *temperature;
    if (seed) options["seed"] = *seed;
    body["options"] = options;
  }
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string embedBody(const std::vector<std::string>& texts, std::string_view model) {
  nlohmann::ordered_json body{{"model", model}, {"input", texts}, {"keep_alive", OllamaDefaults::keepAlive}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> generate(const ClampedPrompt& prompt, std::string_view model, std::string_view endpoint,
                                    double timeout, const EgressGate& egress, std::optional<double> temperature,
                                    std::optional<std::int64_t> seed) {
  try {
    if (!egress.allows(endpoint)) return std::nullopt;
    std::string url(endpoint);
    std::string body = generateBody(prompt.text, model, temperature, seed);
    auto bounded = withDeadline<std::optional<std::string>>(
        timeout, [url, body, timeout](std::stop_token stop) -> std::optional<std::string> {
          auto reply = post(url, body, timeout, stop);
          if (!reply) return std::nullopt;
          try {
            auto json = nlohmann::json::parse(*reply);
            auto response = json.find("response");
            if (!json.is_object() || response == json.end() || !response->is_string()) return std::nullopt;
            return response->get<std::string>();
          } catch (const std::exception&) {
            return std::nullopt;
          }
        });
    return bounded.isTimedOut() ? std::nullopt : bounded.get();
  } catch (...) {
    return std::nullopt;
  }
}

void normalise(Vector& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  if (sum > 0) {
    float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
}

std::optional<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::string_view model,
                                         std::size_t width, std::string_view endpoint, double timeout,
                                         const EgressGate& egress) {
  try {
    if (!egress.allows(endpoint) || texts.empty()) return std::nullopt;
    std::string url(endpoint);
    std::string body = embedBody(texts, model);
    auto bounded = withDeadline<std::optional<std::vector<Vector>>>(
        timeout, [url, body, timeout](std::stop_token stop) -> std::optional<std::vector<Vector>> {
          auto reply = post(url, body, timeout, stop);
          if (!reply) return std::nullopt;
          try {
            auto json = nlohmann::json::parse(*reply);
            if (!json.is_object() || !json.contains("embeddings")) return std::nullopt;
            return json["embeddings"].get<std::vector<Vector>>();
          } catch (const std::exception&) {
            return std::nullopt;
          }
        });
    if (bounded.isTimedOut() || !bounded.get()) return std::nullopt;
    auto vectors = *bounded.get();
    if (vectors.size() != texts.size()) return std::nullopt;
    for (auto& v : vectors) {
      if (v.size() != width) return std::nullopt;
      normalise(v);
    }
    return vectors;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace OllamaWire

OllamaFingerprintWire OllamaFingerprintWire::standard() {
  return OllamaFingerprintWire(std::string(wire::LocalModel::embedModel),
                               std::string(wire::LocalModel::endpoint) + "/api/embed");
}

std::optional<Vector> OllamaFingerprintWire::query(const ClampedPrompt& prompt, double timeout) const {
  auto vectors = OllamaWire::embed({std::string(queryPrefix) + prompt.text}, model, width, endpoint, timeout, egress);
  if (!vectors || vectors->empty()) return std::nullopt;
  return vectors->front();
}

std::optional<Vector> OllamaFingerprintWire::document(std::string_view text, double timeout) const {
  auto vectors =
      OllamaWire::embed({std::string(documentPrefix) + std::string(text)}, model, width, endpoint, timeout, egress);
  if (!vectors || vectors->empty()) return std::nullopt;
  return vectors->front();
}

}  // namespace quorvan::daemon
