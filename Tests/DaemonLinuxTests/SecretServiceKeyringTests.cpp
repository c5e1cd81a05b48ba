// Key custody against a real gnome-keyring on a private session bus: run these under
// scripts/test-desktop. Without it they skip.
#include <gtest/gtest.h>

#include <unistd.h>

// The keyring's own unlock call needs the session-encoding helper of libsecret's unstable API.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanDaemon/RecoveryDoor.h"
#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanDaemon/StoreKey.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon::linux_live {
namespace {

using keyring::linux_live::SecretServiceKeyring;

bool keyringUp() {
  const char* up = std::getenv("QUORVAN_TEST_KEYRING");
  return up != nullptr && std::string(up) == "1";
}

#define REQUIRE_KEYRING()                                                                            \
  if (!keyringUp()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to test the keyring"

// Each test uses its own account so that runs do not see each other's items.
std::string account(const std::string& name) { return name + "-" + std::to_string(::getpid()); }

TEST(SecretServiceKeyring, AbsentThenAddedThenNeverOverwritten) {
  REQUIRE_KEYRING();
  ::quorvan::testing::TempDir dir;
  SecretServiceKeyring keychain("Quorvan store key", account("add"), (dir / "keyring.lock").string());
  EXPECT_EQ(keychain.read(), std::nullopt);
  std::string key("\x00\x01\xfe\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 16);
  keychain.add(key);
  EXPECT_EQ(keychain.read(), key);  // binary bytes survive, a leading zero included
  try {
    keychain.add(std::string(16, 'x'));
    FAIL() << "overwrote the item";
  } catch (const StoreKeyError& e) {
    EXPECT_EQ(e.kind(), StoreKeyError::Kind::alreadyPresent);
  }
  EXPECT_EQ(keychain.read(), key);
}

TEST(SecretServiceKeyring, TheKeySourceMintsOnceAndTwoSourcesAgree) {
  REQUIRE_KEYRING();
  ::quorvan::testing::TempDir dir;
  const auto lock = (dir / "keyring.lock").string();
  SecretServiceKeyring a("Quorvan store key", account("mint"), lock);
  SecretServiceKeyring b("Quorvan store key", account("mint"), lock);
  StoreKey first(a, (dir / "data.db").string());
  StoreKey second(b, (dir / "data.db").string());
  auto pass = first.passphrase(StorePresence{});
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->size(), 32u);
  EXPECT_EQ(second.passphrase(StorePresence{}), pass);
  EXPECT_EQ(RecoveryPhrase::passphrase(*a.read()), *pass);
}

TEST(SecretServiceKeyring, NoReachableServiceIsAKeyringError) {
  ::quorvan::testing::TempDir dir;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  SecretServiceKeyring keychain("Quorvan store key", account("none"), (dir / "keyring.lock").string());
  try {
    keychain.read();
    ADD_FAILURE() << "read without a service";
  } catch (const StoreKeyError& e) {
    EXPECT_EQ(e, StoreKeyError::keychain(SecretServiceKeyring::statusNotAvailable));
  }
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

// Unlocks the default collection with the test desktop's keyring password, through
// gnome-keyring's own master-password call (the standard Unlock would prompt). True when
// the collection is unlocked afterwards.
bool unlockDefaultCollection(const std::string& password) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool unlocked = false;
  if (collection) {
    SecretValue* value = secret_value_new(password.c_str(), -1, "text/plain");
    GVariant* secret = secret_service_encode_dbus_secret(service, value);
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply) g_variant_unref(reply);
    secret_value_unref(value);
    secret_collection_refresh(collection);
    unlocked = reply != nullptr;
    g_object_unref(collection);
  }
  g_clear_error(&error);
  g_object_unref(service);
  return unlocked;
}

// Locks the default collection (locking never prompts) and unlocks it again on the way
// out, whatever the test's outcome, so the tests after it find the keyring as it was.
TEST(SecretServiceKeyring, LockedCollectionIsItsOwnErrorAndNothingIsMinted) {
  REQUIRE_KEYRING();
  const char* password = std::getenv("QUORVAN_TEST_KEYRING_PASSWORD");
  if (password == nullptr) GTEST_SKIP() << "the keyring's password is unknown: it could not be unlocked again";
  ::quorvan::testing::TempDir dir;
  SecretServiceKeyring keychain("Quorvan store key", account("locked"), (dir / "keyring.lock").string());
  keychain.add(std::string(16, '\x33'));
  struct UnlockOnExit {
    std::string password;
    bool done = false;
    ~UnlockOnExit() {
      if (!done) {
        EXPECT_TRUE(unlockDefaultCollection(password)) << "the keyring stayed locked for later tests";
      }
    }
  } unlockAgain{password};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  const auto locked = StoreKeyError::interactionNotAllowed(SecretServiceKeyring::statusInteractionNotAllowed);
  try {
    keychain.read();
    ADD_FAILURE() << "read a locked item";
  } catch (const StoreKeyError& e) {
    EXPECT_EQ(e, locked);
  }
  SecretServiceKeyring other("Quorvan store key", account("locked-empty"), (dir / "keyring.lock").string());
  StoreKey source(other, (dir / "data.db").string());
  try {
    source.passphrase(StorePresence{});
    ADD_FAILURE() << "minted into a locked keyring";
  } catch (const StoreKeyError& e) {
    EXPECT_EQ(e, locked);
  }
  // Unlocked again, the keyring reads as before.
  unlockAgain.done = true;
  ASSERT_TRUE(unlockDefaultCollection(password));
  EXPECT_EQ(keychain.read(), std::string(16, '\x33'));
}

// A store restored from another computer onto one whose keyring holds a key of its own:
// the store's phrase unlocks it through the real keyring, the key found here kept aside
// in an item of its own; the phrase of the key here, and any other, change nothing.
TEST(SecretServiceKeyring, AStoreRestoredOntoANewlyKeyedHomeIsUnlockedByItsOwnPhrase) {
  REQUIRE_KEYRING();
  using wire::StoreMessage;
  const std::string storeKey(16, '\x5a'), keyHere(16, '\x3c'), another(16, '\x77');
  struct Case {
    const char* name;
    std::string typed;
    bool unlocks;
  };
  const Case cases[] = {
      {"the phrase of the key here", keyHere, false},
      {"another phrase", another, false},
      {"the store's own phrase", storeKey, true},
  };
  for (const auto& c : cases) {
    ::quorvan::testing::TempDir dir;
    const auto truth = (dir / "data.db").string(), frames = (dir / "frames").string();
    { store::EncryptedDataStore made(truth, frames, RecoveryPhrase::passphrase(storeKey)); }
    const std::string name = account(std::string("restored-") + (c.unlocks ? "own" : c.typed == keyHere ? "here" : "other"));
    SecretServiceKeyring keychain("Quorvan store key", name, (dir / "keyring.lock").string());
    keychain.add(keyHere);
    StoreRecoveryKey key(keychain);
    LiveStoreProbe probe(truth, frames);
    int restarts = 0;
    GatewayRecovery door(key, probe, [&] { ++restarts; });
    const auto before = std::time(nullptr);
    const auto answer = door.handle(wire::ControlRequest::EnterPhrase{RecoveryPhrase::words(c.typed)});
    const auto after = std::time(nullptr);
    if (c.unlocks) {
      EXPECT_EQ(answer, wire::GatewayResponse(
                            wire::reply::Text{StoreMessage(StoreMessage::Fixed::phraseOpensTheStoreKeyHereSetAside).text()}))
          << c.name;
      EXPECT_EQ(keychain.read(), storeKey) << c.name;
      EXPECT_EQ(restarts, 1) << c.name;
      std::optional<std::string> aside;
      for (auto t = before; t <= after && !aside; ++t)
        aside = SecretServiceKeyring("Quorvan store key", name + " (set aside " + std::to_string(t) + ")",
                                     (dir / "keyring.lock").string())
                    .read();
      EXPECT_EQ(aside, keyHere) << c.name << ": the key found here is kept aside";
    } else {
      EXPECT_NE(std::get_if<wire::reply::Failure>(&answer.value), nullptr) << c.name;
      EXPECT_EQ(keychain.read(), keyHere) << c.name;
      EXPECT_EQ(restarts, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
