// The recall index's one trace line (a slice past the rowid stride), on the "recall"
// channel of the diagnostic trace; the message is built only when tracing is on.
#pragma once

#include <functional>
#include <string>

namespace quorvan::store {

void traceRecall(const std::function<std::string()>& message);

}  // namespace quorvan::store
