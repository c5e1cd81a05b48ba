// The gateway's only network egress: the local-model clients talk to the local model
// server on the loopback interface and nowhere else. EgressGate says which URLs may be
// asked; EgressSession sends through a client that never follows a redirect, so a
// redirect answer is the final answer and no second host is reached.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace quorvan::daemon {

struct EgressGate {
  struct Endpoint {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased; "127.0.0.1" or "::1"
    int port = 0;
    Endpoint(std::string scheme, std::string host, int port);
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
    friend bool operator<(const Endpoint& a, const Endpoint& b) {
      return std::tie(a.scheme, a.host, a.port) < std::tie(b.scheme, b.host, b.port);
    }
  };

  std::set<Endpoint> allowed;

  // The one loopback endpoint of the URL, or nothing (a gate that allows nothing).
  static EgressGate allowing(std::string_view url);
  explicit EgressGate(std::set<Endpoint> allowed = {}) : allowed(std::move(allowed)) {}

  bool allows(std::string_view url) const;

  // Scheme, host and explicit port of a URL on a loopback address; none otherwise.
  static std::optional<Endpoint> loopbackEndpoint(std::string_view url);
};

// One HTTP exchange through the gate.
struct EgressReply {
  int status = 0;
  std::string body;
  std::optional<std::string> location;  // a redirect's target, reported, never followed
};

class EgressSession {
 public:
  EgressSession(EgressGate gate, std::chrono::milliseconds timeout);

  // Posts a JSON body. None when the gate refuses the URL (nothing is sent), or when the
  // server cannot be reached or does not answer within the timeout.
  std::optional<EgressReply> postJson(std::string_view url, const std::string& body) const;

 private:
  EgressGate gate_;
  std::chrono::milliseconds timeout_;
};

// Bounds the text sent to the local model: its head and tail around "\n…\n".
struct ClampedPrompt {
  std::string text;
  ClampedPrompt(std::string_view text, std::size_t limit = 8000, std::size_t half = 4000);
  friend bool operator==(const ClampedPrompt&, const ClampedPrompt&) = default;
};

}  // namespace quorvan::daemon
