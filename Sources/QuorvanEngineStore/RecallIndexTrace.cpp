#include "QuorvanEngineStore/RecallIndexTrace.h"

#include "QuorvanEngine/Trace.h"

namespace quorvan::store {

void traceRecall(const std::function<std::string()>& message) { engine::Trace::log("recall", message); }

}  // namespace quorvan::store
