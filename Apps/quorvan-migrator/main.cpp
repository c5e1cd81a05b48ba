// quorvan-migrator: brings a store written by an older build to the current schema, with
// a verified backup first. All behaviour lives in MigratorCommand; here the login keyring's
// live Secret Service item is handed in for --key-from-keyring.
#include <cstdio>
#include <string>
#include <vector>

#include "Migrations/Roster.h"
#include "Migrator/MigratorCommand.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanSQL/Connection.h"

int main(int argc, char** argv) {
  // An update verifies its steps on threads beside them and compacts beside the last
  // verifies: with the engine's memory count on, their allocations queued on its one lock
  // (a tenth of the run at 6,000 moments). Before anything opens a store.
  quorvan::sql::Connection::stopCountingMemory();
  using quorvan::keyring::StoreKeyItem;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The same item the daemon reads; the add lock is the daemon's too, though this program
  // never adds a key.
  quorvan::keyring::linux_live::SecretServiceKeyring keychain(
      StoreKeyItem::service, StoreKeyItem::account,
      quorvan::engine::UserFolders::current().temporaryFolder() + "/keyring-add.lock");
  return quorvan::migrator::MigratorCommand::run(args, quorvan::migrations::Roster::all(), stdout, stderr, 0, &keychain);
}
