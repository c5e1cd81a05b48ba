#include "QuorvanDaemon/Gateway/Models/EgressGate.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "QuorvanEngine/Notes/NoteText.h"

namespace quorvan::daemon {

namespace {
std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}
}  // namespace

std::optional<EgressGate::Endpoint> EgressGate::loopbackEndpoint(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  auto port = part(handle.get(), CURLUPART_PORT);  // only an explicit port is reported
  if (!scheme || !host || !port || scheme->empty() || host->empty()) return std::nullopt;
  std::string h = lowered(*host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h != "127.0.0.1" && h != "::1") return std::nullopt;
  std::int64_t p = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return std::nullopt;
    p = p * 10 + (c - '0');
    if (p > 65535) return std::nullopt;
  }
  return Endpoint{lowered(*scheme), h, p};
}

EgressGate::EgressGate(std::string_view allowing) {
  if (auto endpoint = loopbackEndpoint(allowing)) allowed_.insert(*endpoint);
}

bool EgressGate::allows(std::string_view url) const {
  auto endpoint = loopbackEndpoint(url);
  return endpoint && allowed_.count(*endpoint) == 1;
}

ClampedPrompt::ClampedPrompt(std::string_view input, std::size_t limit, std::size_t half) {
  auto characters = engine::notetext::graphemes(input);
  if (characters.size() <= limit) {
    text = std::string(input);
    return;
  }
  std::size_t keep = std::min(half, characters.size());
  for (std::size_t i = 0; i < keep; ++i) text += characters[i];
  text += "\n…\n";
  for (std::size_t i = characters.size() - keep; i < characters.size(); ++i) text += characters[i];
}

}  // namespace quorvan::daemon
