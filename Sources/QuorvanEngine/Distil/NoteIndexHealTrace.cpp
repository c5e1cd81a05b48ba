// The chore's default trace sink.
#include "QuorvanEngine/Distil/NoteIndexHealChore.h"

namespace quorvan::engine {

NoteIndexHealChore::TraceSink NoteIndexHealChore::defaultTrace() {
  return [](const std::function<std::string()>& message) {
    (void)message;  // wired to the diagnostic trace's "distil" channel once it lands
  };
}

}  // namespace quorvan::engine
