// Operations of the store contract whose tables are served by other parts of this
// module that are still being written. Each one throws until its real definition
// replaces it here: move a definition out of this file when its own file lands.
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Timeline/DayCubes.h"

namespace quorvan::store {

namespace {
[[noreturn, maybe_unused]] void pending(const char* operation) {
  throw quorvan::Error(std::string("the encrypted store cannot ") + operation + " yet: the operation is not available in this build");
}
}  // namespace

// clang-format off
// clang-format on

}  // namespace quorvan::store
