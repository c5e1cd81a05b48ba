// quorvan-test-store: the end-to-end update pass's hands on a store, encrypted or not.
//   quorvan-test-store --db <store> [--key-from-keyring] --exec
//       runs the SQL script on standard input in one transaction (all of it or nothing)
//   quorvan-test-store --db <store> [--key-from-keyring] --plain-copy <file>
//       writes a plaintext copy of the store, as one reading sees it, to <file> (which
//       must not exist), for tools that cannot open an encrypted store
// --key-from-keyring opens the store with the login keyring's store key, read from the
// same item the daemon and the migrator read. Exits 0 when done, 1 when the store
// refused (its words on standard error), 64 on a bad command line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKeyring/StoreKeyItem.h"
#include "QuorvanSQL/Connection.h"

namespace {

using quorvan::keyring::StoreKeyItem;

int usage() {
  std::fprintf(stderr,
               "usage: quorvan-test-store --db STORE [--key-from-keyring] (--exec | --plain-copy FILE)\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> db, plainCopy;
  bool keyed = false, exec = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--db" && i + 1 < argc) db = argv[++i];
    else if (a == "--plain-copy" && i + 1 < argc) plainCopy = argv[++i];
    else if (a == "--key-from-keyring") keyed = true;
    else if (a == "--exec") exec = true;
    else return usage();
  }
  if (!db || exec == plainCopy.has_value()) return usage();
  try {
    auto connection = quorvan::sql::Connection::open(*db, {.readOnly = false, .create = false});
    if (keyed) {
      quorvan::keyring::linux_live::SecretServiceKeyring keychain(
          StoreKeyItem::service, StoreKeyItem::account,
          quorvan::engine::UserFolders::current().temporaryFolder() + "/keyring-add.lock");
      const auto passphrase = StoreKeyItem::readPassphrase(keychain);
      if (!passphrase) {
        std::fprintf(stderr, "quorvan-test-store: the login keyring holds no store key\n");
        return 1;
      }
      connection->key(*passphrase);
    }
    connection->setBusyTimeout(30);
    if (exec) {
      const std::string script{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      connection->transaction([&](quorvan::sql::Connection& c) { c.execute(script); });
    } else {
      // Made here, empty, since the store is opened without leave to create files.
      const int made = ::open(plainCopy->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made < 0) {
        std::fprintf(stderr, "quorvan-test-store: %s could not be made (it must not exist)\n", plainCopy->c_str());
        return 1;
      }
      ::close(made);
      connection->execute("ATTACH DATABASE ? AS plain KEY ''", {*plainCopy});
      // One read transaction, so the copy is one moment of a store the daemon writes.
      connection->transaction([](quorvan::sql::Connection& c) { c.execute("SELECT sqlcipher_export('plain')"); },
                              quorvan::sql::TransactionKind::deferred);
      connection->execute("DETACH DATABASE plain");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvan-test-store: %s\n", e.what());
    return 1;
  }
  return 0;
}
