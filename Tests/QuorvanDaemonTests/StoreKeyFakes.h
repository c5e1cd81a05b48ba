// An in-memory keyring for the key-custody error paths.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/StoreKey.h"

namespace quorvan::daemon::fakes {

struct FakeKeychain final : KeychainIO {
  std::optional<std::string> item;
  std::optional<StoreKeyError> readError;
  std::optional<StoreKeyError> addError;
  std::function<void()> beforeAdd;
  int adds = 0;
  std::vector<std::string> setAside;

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
  void setAsideAndReplace(const std::string& expected, const std::string& bytes) override {
    if (!item) throw StoreKeyError(StoreKeyError::Kind::notFound);
    if (*item != expected) throw StoreKeyError(StoreKeyError::Kind::alreadyPresent);
    setAside.push_back(expected);
    item = bytes;
  }
};

}  // namespace quorvan::daemon::fakes
