#include <gtest/gtest.h>

#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanDaemon/StoreKey.h"
#include "StoreKeyFakes.h"

namespace quorvan::daemon {
namespace {

using fakes::FakeKeychain;

StorePresence something() {
  store::StoreFiles::StoreOnDisk census;
  census.folder = "/tmp/x";
  census.present = {"/tmp/x/frames"};
  return StorePresence{census};
}

std::string key16(char fill) { return std::string(16, fill); }

TEST(StoreKey, MintsOnceBesideAnEmptyFolderAndReadsAfterwards) {
  FakeKeychain keychain;
  int minted = 0;
  StoreKey source(keychain, "/s/data.db", std::nullopt, [&] {
    ++minted;
    return key16('\x01');
  });
  EXPECT_EQ(source.framesPath(), "/s/frames");
  auto first = source.passphrase(StorePresence{});
  EXPECT_EQ(*first, "01010101010101010101010101010101");
  EXPECT_EQ(keychain.item, key16('\x01'));
  // The folder now holds a store; the key is read, never minted again.
  EXPECT_EQ(source.passphrase(something()), first);
  EXPECT_EQ(minted, 1);
}

TEST(StoreKey, NeverMintsOverExistingFiles) {
  FakeKeychain keychain;
  StoreKey source(keychain, "/s/data.db");
  try {
    source.passphrase(something());
    FAIL() << "minted over existing files";
  } catch (const StoreKeyError& e) {
    EXPECT_EQ(e.kind(), StoreKeyError::Kind::noKeyForExistingStore);
  }
  EXPECT_FALSE(keychain.item);
}

TEST(StoreKey, ErrorPathsLeaveTheItemAlone) {
  struct Case {
    std::string name;
    std::function<void(FakeKeychain&)> arrange;
    StoreKeyError expected;
  };
  const std::vector<Case> cases = {
      {"15 bytes", [](FakeKeychain& k) { k.item = std::string(15, 'a'); }, StoreKeyError::wrongSize(15)},
      {"17 bytes", [](FakeKeychain& k) { k.item = std::string(17, 'a'); }, StoreKeyError::wrongSize(17)},
      {"empty item", [](FakeKeychain& k) { k.item = std::string(); }, StoreKeyError::wrongSize(0)},
      {"locked", [](FakeKeychain& k) { k.readError = StoreKeyError::interactionNotAllowed(-25308); },
       StoreKeyError::interactionNotAllowed(-25308)},
      {"no service", [](FakeKeychain& k) { k.readError = StoreKeyError::keychain(-25291); },
       StoreKeyError::keychain(-25291)},
      {"add refused", [](FakeKeychain& k) { k.addError = StoreKeyError::keychain(-25293); },
       StoreKeyError::keychain(-25293)},
  };
  for (const auto& c : cases) {
    FakeKeychain keychain;
    c.arrange(keychain);
    auto before = keychain.item;
    StoreKey source(keychain, "/s/data.db");
    try {
      source.passphrase(StorePresence{});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const StoreKeyError& e) {
      EXPECT_EQ(e, c.expected) << c.name;
      EXPECT_EQ(std::string(e.what()).find('\x01'), std::string::npos);
    }
    EXPECT_EQ(keychain.item, before) << c.name;
    EXPECT_EQ(keychain.adds, c.name == "add refused" ? 1 : 0) << c.name;
  }
}

TEST(StoreKey, TheLoserOfAMintingRaceUsesTheWinnersKey) {
  FakeKeychain keychain;
  keychain.beforeAdd = [&] { keychain.item = key16('\x07'); };  // another process got there first
  StoreKey source(keychain, "/s/data.db", std::nullopt, [] { return key16('\x01'); });
  EXPECT_EQ(source.passphrase(StorePresence{}), RecoveryPhrase::passphrase(key16('\x07')));
}

TEST(StoreKeyHolder, RemembersOnlySuccessfulResolutionsAndNeverShowsTheKey) {
  FakeKeychain keychain;
  StoreKey source(keychain, "/s/data.db", std::nullopt, [] { return key16('\x02'); });
  StoreKeyHolder holder(source);
  EXPECT_EQ(holder.held(), StoreKeyHolder::Held(StoreKeyHolder::NotResolved{}));
  EXPECT_THROW(holder.passphrase(something()), StoreKeyError);
  EXPECT_EQ(holder.held(), StoreKeyHolder::Held(StoreKeyHolder::NotResolved{}));
  auto pass = holder.passphrase(StorePresence{});
  EXPECT_EQ(holder.held(), StoreKeyHolder::Held(StoreKeyHolder::Key{*pass}));
  EXPECT_EQ(StoreKeyHolder::describe(holder.held()), "<key>");

  PlaintextDevKey none;
  StoreKeyHolder plain(none);
  EXPECT_EQ(plain.passphrase(StorePresence{}), std::nullopt);
  EXPECT_EQ(StoreKeyHolder::describe(plain.held()), "<no key on this profile>");

  // One holder per process: the first armed stays armed.
  bool first = StoreKeyHolder::armInThisProcess(holder);
  if (first) {
    EXPECT_FALSE(StoreKeyHolder::armInThisProcess(plain));
    EXPECT_EQ(StoreKeyHolder::inThisProcess(), &holder);
  }
}

}  // namespace
}  // namespace quorvan::daemon
