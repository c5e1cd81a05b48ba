// TextIndexSeam: the text index as the stores see it. A store holds one and tells it,
// on the writer's thread once a write is committed, which note, moment or meeting
// text changed, went away, or lost lines, or that everything went. Calls cannot fail.
#pragma once

#include "QuorvanEngine/Recall/TextKey.h"

namespace quorvan::engine {

class TextIndexSeam {
 public:
  virtual ~TextIndexSeam() = default;
  virtual void changed(const TextKey& key) = 0;
  // The record behind the key is gone ("delete" in the store's own words).
  virtual void deleteKey(const TextKey& key) = 0;
  virtual void erased(const TextKey& key) = 0;
  virtual void clear() = 0;
};

}  // namespace quorvan::engine
