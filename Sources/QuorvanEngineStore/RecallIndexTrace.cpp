#include "QuorvanEngineStore/RecallIndexTrace.h"

namespace quorvan::store {

void traceRecall(const std::function<std::string()>& message) {
  (void)message;  // wired to the diagnostic trace once it lands
}

}  // namespace quorvan::store
