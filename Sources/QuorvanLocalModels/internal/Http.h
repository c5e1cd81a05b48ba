// Http: the setup's HTTP calls: small JSON exchanges with the model host on the
// loopback (over a plain socket, LoopbackHttp.h), and streamed bodies through libcurl
// (the runtime archive, the pull's progress lines). Every call has a time bound, a size
// bound and, for streams, a stall bound, and ends as soon as the cancel token is set.
// Never goes through a proxy for the loopback. Thread-safe (one easy handle per call).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels::http {

struct Reply {
  bool answered = false;  // an HTTP response came back
  long status = -1;
  std::string body;
  std::string error;  // the transport's text when it did not answer
};

// GET, POST or DELETE with an optional JSON body; the body is capped at maxBody.
Reply exchange(const std::string& method, const std::string& url, const std::optional<std::string>& json,
               double seconds, std::size_t maxBody = 4u << 20, const CancelToken* cancel = nullptr);

struct StreamLimits {
  double connectSeconds = 30;
  double totalSeconds = 3600;
  double stallSeconds = 60;
  std::int64_t maxBytes = std::int64_t(4) << 30;
};

struct Head {
  long status = -1;
  std::int64_t expected = -1;  // the announced length, -1 when unknown
  std::string host;            // the host the answer came from
};

// Streams a body. onHead runs once before the first byte and returns false to refuse
// the body; onBytes gets each chunk and returns false to stop. Throws SetupError with
// the transport's text on a transport failure, a stall, the time bound, the size
// bound or a cancel (a refusal from onHead is not a failure).
void stream(const std::string& method, const std::string& url, const std::optional<std::string>& json,
            const StreamLimits& limits, const CancelToken* cancel, const std::function<bool(const Head&)>& onHead,
            const std::function<bool(const char*, std::size_t)>& onBytes);

}  // namespace quorvan::localmodels::http
