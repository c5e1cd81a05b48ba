// An in-memory keyring for the key-custody error paths.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvanDaemon/StoreKey.h"

namespace quorvan::daemon::fakes {

struct FakeKeychain final : KeychainIO {
  std::optional<std::string> item;
  std::optional<StoreKeyError> readError;
  std::optional<StoreKeyError> addError;
  std::function<void()> beforeAdd;
  int adds = 0;

  std::optional<std::string> read() override {
    if (readError) throw *readError;
    return item;
  }
  void add(const std::string& bytes) override {
    ++adds;
    if (beforeAdd) beforeAdd();
    if (addError) throw *addError;
    if (item) throw StoreKeyError(StoreKeyError::Kind::alreadyPresent);
    item = bytes;
  }
};

}  // namespace quorvan::daemon::fakes
