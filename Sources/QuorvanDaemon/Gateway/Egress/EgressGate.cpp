#include "QuorvanDaemon/Gateway/Egress/EgressGate.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>

#include "QuorvanFoundations/Text.h"

namespace quorvan::daemon {

namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // without brackets
  std::optional<int> port;
  std::string path;  // from the first "/" after the authority, "/" when none
};

std::optional<UrlParts> split(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lowerAscii(url.substr(0, sep));
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  parts.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (parts.path.empty() || parts.path[0] != '/') parts.path = "/" + parts.path;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = lowerAscii(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    parts.host = lowerAscii(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (!portText.empty()) {
    int port = 0;
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || p != portText.data() + portText.size() || port < 0 || port > 65535) return std::nullopt;
    parts.port = port;
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

}  // namespace

EgressGate::Endpoint::Endpoint(std::string s, std::string h, int p)
    : scheme(lowerAscii(s)), host(lowerAscii(h)), port(p) {}

std::optional<EgressGate::Endpoint> EgressGate::loopbackEndpoint(std::string_view url) {
  auto parts = split(url);
  if (!parts || !parts->port) return std::nullopt;
  if (parts->host != "127.0.0.1" && parts->host != "::1") return std::nullopt;
  return Endpoint(parts->scheme, parts->host, *parts->port);
}

EgressGate EgressGate::allowing(std::string_view url) {
  std::set<Endpoint> set;
  if (auto e = loopbackEndpoint(url)) set.insert(*e);
  return EgressGate(std::move(set));
}

bool EgressGate::allows(std::string_view url) const {
  auto e = loopbackEndpoint(url);
  return e && allowed.count(*e) > 0;
}

EgressSession::EgressSession(EgressGate gate, std::chrono::milliseconds timeout)
    : gate_(std::move(gate)), timeout_(timeout) {}

std::optional<EgressReply> EgressSession::postJson(std::string_view url, const std::string& body) const {
  if (!gate_.allows(url)) return std::nullopt;
  auto parts = split(url);
  if (!parts || parts->scheme != "http") return std::nullopt;  // the local server speaks plain HTTP on loopback
  httplib::Client client(parts->host, *parts->port);
  client.set_follow_location(false);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout_ - seconds);
  client.set_connection_timeout(seconds.count(), micros.count());
  client.set_read_timeout(seconds.count(), micros.count());
  client.set_write_timeout(seconds.count(), micros.count());
  client.set_keep_alive(false);
  auto result = client.Post(parts->path, body, "application/json");
  if (!result) return std::nullopt;
  EgressReply reply{result->status, result->body, std::nullopt};
  if (result->has_header("Location")) reply.location = result->get_header_value("Location");
  return reply;
}

ClampedPrompt::ClampedPrompt(std::string_view input, std::size_t limit, std::size_t half) {
  auto clusters = text::graphemes(input);
  if (clusters.size() <= limit) {
    text = std::string(input);
    return;
  }
  half = std::min(half, clusters.size());
  for (std::size_t i = 0; i < half; ++i) text += clusters[i];
  text += "\n\u2026\n";
  for (std::size_t i = clusters.size() - half; i < clusters.size(); ++i) text += clusters[i];
}

}  // namespace quorvan::daemon
