// The store key from the login keyring: first through the keyring seam with every answer a
// keyring can give, then (under scripts/test-desktop) the real program against a real
// gnome-keyring. The key never shows in any output, and a refusal leaves the store as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <libsecret/secret.h>

#include "Fixtures/TempDir.h"
#include "Migrations/Roster.h"
#include "Migrator/MigratorCommand.h"
#include "MigrationsTests/OldStores.h"
#include "MigrationsTests/StoreKeySchema.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanKeyring/StoreKeyItem.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using keyring::StoreKeyError;
using keyring::StoreKeyItem;
using testing::TempDir;

const std::string rawKey("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

struct FakeKeychain final : keyring::KeychainIO {
  std::optional<std::string> item;
  std::optional<StoreKeyError> error;
  int reads = 0;
  std::optional<std::string> read() override {
    ++reads;
    if (error) throw *error;
    return item;
  }
  void add(const std::string&) override { ADD_FAILURE() << "the migrator never adds a key"; }
};

struct CommandRun {
  int status = -1;
  std::string out, err;
};

std::string drain(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

CommandRun command(const std::vector<std::string>& args, keyring::KeychainIO* keychain) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CommandRun r;
  r.status = migrator::MigratorCommand::run(args, Roster::all(), out, err, 0, keychain);
  r.out = drain(out);
  r.err = drain(err);
  return r;
}

TEST(MigratorKeyringKey, EveryKeyringAnswerIsAKeyOrAClearRefusal) {
  const std::string passphrase = StoreKeyItem::passphrase(rawKey);
  struct Case {
    std::string name;
    std::optional<std::string> item;
    std::optional<StoreKeyError> error;
    int status;
    std::string says;
  };
  const std::vector<Case> cases{
      {"the daemon's key", rawKey, std::nullopt, 0, "MIGRATION PLAN"},
      {"no item", std::nullopt, std::nullopt, 1, "holds no Quorvan store key"},
      {"a locked keyring", rawKey, StoreKeyError::interactionNotAllowed(-25308), 1, "would have to ask a person"},
      {"no reachable service", rawKey, StoreKeyError::keychain(-25291), 1, "the keyring refused (status -25291)"},
      {"an item that is not a store key", std::string(15, 'k'), std::nullopt, 1, "holds 15 bytes, not a 16-byte"},
      {"another 16-byte key", std::string(16, 'k'), std::nullopt, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    testing::makeCurrentStore(store, passphrase);
    const auto before = testing::fileDigest(store);
    FakeKeychain keychain;
    keychain.item = c.item;
    keychain.error = c.error;
    const CommandRun r = command({"--db", store, "--key-from-keyring"}, &keychain);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(keychain.reads, 1);
    if (!c.says.empty()) {
      EXPECT_NE((r.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(testing::fileDigest(store), before);
    for (const auto& text : {r.out, r.err}) {
      EXPECT_EQ(text.find(passphrase), std::string::npos) << "the key is never printed";
      EXPECT_EQ(text.find(std::string(16, 'k')), std::string::npos);
    }
  }
}

TEST(MigratorKeyringKey, ApplyWithTheKeyringKeyKeepsEveryRow) {
  const std::string passphrase = StoreKeyItem::passphrase(rawKey);
  TempDir dir;
  const auto store = (dir / "data.db").string();
  testing::makeCurrentStore(store, passphrase);
  const auto moments = testing::countRows(store, passphrase, "moment");
  FakeKeychain keychain;
  keychain.item = rawKey;
  const CommandRun r = command({"--db", store, "--key-from-keyring", "--apply", "--backup-dir", (dir / "b").string(),
                         "--no-daemon-check"},
                        &keychain);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), moments);
  EXPECT_EQ(testing::countRows(store, passphrase, "migration"), static_cast<std::int64_t>(Roster::all().size()));
  EXPECT_EQ(r.out.find(passphrase), std::string::npos);
}

TEST(MigratorKeyringKey, WhereTheKeyComesFromIsNamedOnce) {
  FakeKeychain keychain;
  keychain.item = rawKey;
  struct Case {
    std::vector<std::string> args;
    keyring::KeychainIO* keychain;
    int status;
    std::string says;
  };
  const std::vector<Case> cases{
      {{"--db", "s", "--key-from-stdin", "--key-from-keyring"}, &keychain, 2, "give one"},
      {{"checksums", "--key-from-keyring"}, &keychain, 2, "checksums reads no store"},
      {{"--db", "s", "--key-from-keyring"}, nullptr, 1, "no keyring to read"},
  };
  for (const auto& c : cases) {
    const CommandRun r = command(c.args, c.keychain);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(keychain.reads, 0) << "argument errors are decided before the keyring is asked";
}

// The live keyring: the real program reads the daemon's own item ("Quorvan store key" /
// "store") on the test desktop's private keyring. The test adds the item only when the
// keyring holds none, and removes it again, so the keyring is left as it was found.
bool keyringUp() {
  const char* up = std::getenv("QUORVAN_TEST_KEYRING");
  return up != nullptr && std::string(up) == "1";
}

using ::quorvan::testing::storeKeySchema;

TEST(MigratorKeyringKey, TheProgramReadsTheLoginKeyring) {
  if (!keyringUp()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to test the keyring";
  TempDir dir;
  keyring::linux_live::SecretServiceKeyring keychain(StoreKeyItem::service, StoreKeyItem::account,
                                                      (dir / "keyring.lock").string());
  if (keychain.read()) GTEST_SKIP() << "this keyring already holds a store key; it is not this test's to touch";
  keychain.add(rawKey);
  struct RemoveOnExit {
    ~RemoveOnExit() {
      secret_password_clear_sync(storeKeySchema(), nullptr, nullptr, "service", StoreKeyItem::service, "account",
                                 StoreKeyItem::account, nullptr);
    }
  } remove;

  const std::string passphrase = StoreKeyItem::passphrase(rawKey);
  const auto store = (dir / "data.db").string();
  testing::makeCurrentStore(store, passphrase);
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  const std::string cmd = std::string("'") + QUORVAN_MIGRATOR_BINARY + "' --db '" + store +
                          "' --key-from-keyring --json </dev/null >'" + out + "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testing::readFile(err);
  EXPECT_NE(testing::readFile(out).find("\"ledger_installed\""), std::string::npos);
  EXPECT_EQ(testing::readFile(out).find(passphrase), std::string::npos);
  EXPECT_EQ(testing::readFile(err).find(passphrase), std::string::npos);
}

}  // namespace
}  // namespace quorvan::migrations
