// KeyRing: the page keys of one passphrase, each derived once. Opening a keyed file
// with the passphrase costs the engine's slow derivation (DerivedKey) every time, and
// the store's side files come and go all day: a meeting's audio file is written each
// minute and removed once transcribed, a meeting's reel and a day's frames are opened
// afresh. The ring keeps one key per salt it has met, so a file is keyed directly with
// it, and gives every file it creates one salt: that of a key it already holds, or,
// when it holds none, one chosen at random, so a store's new files cost at most one
// derivation in all. Files keyed through the ring open with the passphrase alone, like
// any other (the salt sits in each file's head). The keys live only in the ring's
// memory and are wiped with it; never logged, never put into SQL text. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanSQL/DerivedKey.h"

namespace quorvan::sql {

class KeyRing {
 public:
  explicit KeyRing(std::string passphrase);
  ~KeyRing();
  KeyRing(const KeyRing&) = delete;
  KeyRing& operator=(const KeyRing&) = delete;

  // The key for the file at `path`: for the salt in its head, or for the ring's salt
  // for new files when it is missing or empty (the engine writes that salt with page
  // 1). None when the file is too short to hold a salt or cannot be read, or no random
  // salt could be had: the caller keys with the passphrase and lets the engine judge.
  std::shared_ptr<const DerivedKey> forFile(const std::string& path);
  const std::string& passphrase() const { return passphrase_; }
  // Derivations run so far (one per salt met).
  int derivations() const;

 private:
  std::string passphrase_;
  mutable std::mutex lock_;
  std::optional<DerivedKey::Salt> newFileSalt_;
  std::map<DerivedKey::Salt, std::shared_ptr<const DerivedKey>> keys_;
};

}  // namespace quorvan::sql
