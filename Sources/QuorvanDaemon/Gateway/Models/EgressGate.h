// EgressGate: the allow-list of network endpoints the daemon may reach. It only ever
// holds one loopback endpoint (scheme, host "127.0.0.1" or "::1", explicit port), the
// one it was built from; a gate built from anything else allows nothing.
// ClampedPrompt: a prompt shortened to a number of user-perceived characters, keeping
// both ends. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace quorvan::daemon {

class EgressGate {
 public:
  struct Endpoint {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased, without IPv6 brackets
    std::int64_t port = 0;
    auto operator<=>(const Endpoint&) const = default;
  };

  explicit EgressGate(std::string_view allowing);
  bool allows(std::string_view url) const;
  const std::set<Endpoint>& allowed() const { return allowed_; }

  // The scheme, host and explicit port of a loopback URL, or nothing.
  static std::optional<Endpoint> loopbackEndpoint(std::string_view url);

 private:
  std::set<Endpoint> allowed_;
};

struct ClampedPrompt {
  std::string text;

  // Unchanged up to `limit` characters; otherwise the first `half` characters, a line
  // break, "…", a line break, and the last `half` characters.
  ClampedPrompt(std::string_view text, std::size_t limit, std::size_t half);
};

}  // namespace quorvan::daemon
