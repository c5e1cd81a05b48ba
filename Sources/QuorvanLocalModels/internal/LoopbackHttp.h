// LoopbackHttp: the small JSON exchanges with the model host on 127.0.0.1, over a plain
// socket rather than libcurl. The menu app asks the host for its inventory at every
// launch; through libcurl that start-up call loaded and initialised the TLS stack and
// some thirty libraries that plain HTTP on the loopback never needs, and kept them
// resident while the menu idles. HTTP/1.1 with the connection closed after the answer;
// a body by its length, in chunks, or up to the close. Same bounds as every exchange: the
// whole call within `seconds`, the body within maxBody, the cancel token heard within a
// tenth of a second.
#pragma once

#include <optional>
#include <string>

#include "QuorvanLocalModels/internal/Http.h"

namespace quorvan::localmodels::http {

// The port and path of an address this client serves ("http://127.0.0.1[:port][/path]"),
// or nothing for any other address.
struct LoopbackTarget {
  int port = 80;
  std::string path = "/";
};
std::optional<LoopbackTarget> loopbackTarget(const std::string& url);

Reply loopbackExchange(const std::string& method, const LoopbackTarget& target, const std::optional<std::string>& json,
                       double seconds, std::size_t maxBody, const CancelToken* cancel);

}  // namespace quorvan::localmodels::http
