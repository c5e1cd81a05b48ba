// Linked into the test programs whose cases make keyed stores of their own by the
// hundred, where each new store would pay the store key's slow derivation again: such a
// program gives its new files one salt and derives a passphrase's key once. The files
// are keyed exactly as the product keys them, and the programs they are handed to (the
// migrator, the daemon) derive their keys themselves.
#include "QuorvanSQL/DerivedKey.h"

namespace {

[[maybe_unused]] const bool derivationsKeptForThisProgram = [] {
  quorvan::sql::DerivedKey::keepDerivationsInThisProcess();
  return true;
}();

}  // namespace
