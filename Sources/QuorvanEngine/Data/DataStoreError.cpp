#include "QuorvanEngine/Data/DataStoreError.h"

namespace quorvan::engine {

DataStoreError DataStoreError::noSuchMoment(std::int64_t id) {
  return DataStoreError(Case::noSuchMoment, id, 0,
                        "The store holds no moment " + std::to_string(id) + ", so it cannot keep slices for it.");
}

DataStoreError DataStoreError::thumbnailNotSmallerThanFrame(std::int64_t thumbnail, std::int64_t frame) {
  return DataStoreError(Case::thumbnailNotSmallerThanFrame, thumbnail, frame,
                        "The thumbnail (" + std::to_string(thumbnail) + " bytes) is not smaller than its frame (" +
                            std::to_string(frame) + " bytes), so it was not stored.");
}

DataStoreError DataStoreError::noPenWorkDir() {
  return DataStoreError(Case::noPenWorkDir, 0, 0, "This store has no work folder for meeting audio.");
}

}  // namespace quorvan::engine
