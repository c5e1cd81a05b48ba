// Typed recovery phrases: any text either decodes to a 16-byte key that encodes back to
// the same words, or fails with one of the phrase's own errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuorvanDaemon/RecoveryPhrase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvan::daemon::RecoveryPhrase;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto words = RecoveryPhrase::split(text);
  try {
    const auto key = RecoveryPhrase::entropy(words);
    if (key.size() != RecoveryPhrase::entropyBytes) std::abort();
    if (RecoveryPhrase::entropy(RecoveryPhrase::words(key)) != key) std::abort();
  } catch (const RecoveryPhrase::Error&) {
  }
  return 0;
}
