// MigratorCommand: the command line of quorvan-migrator.
//
//   quorvan-migrator --db <store> [--json]                     print the plan (writes nothing)
//   quorvan-migrator --db <store> --apply --backup-dir <dir>   back up, then migrate
//                    [--floor] [--no-daemon-check]
//   quorvan-migrator --db <store> --floor                      the standing floor alone
//   quorvan-migrator checksums [--files <dir>]                 compiled vs on-disk step checksums
//   --key-from-stdin   the store key arrives on standard input (never as an argument)
//   --key-from-keyring the store key is read from the login keyring item the daemon keeps
//                      it in (the keyring is never unlocked from here, nor asked to prompt)
//
// Exit status: 0 done, 1 refused or failed (an empty or unreadable key among them), 2 bad
// arguments (a terminal on standard input under --key-from-stdin among them). Reports
// go to `out`, refusals to `err`. One call per process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Migrations/Step.h"
#include "QuorvanKeyring/StoreKeyItem.h"

namespace quorvan::migrator {

class MigratorCommand {
 public:
  static constexpr int done = 0, refused = 1, badArguments = 2;
  static int run(const std::vector<std::string>& args, const std::vector<migrations::AnyStep>& roster,
                 std::FILE* out, std::FILE* err, int keyFd = 0,
                 keyring::KeychainIO* keychain = nullptr);
  static std::string usage();
  // What a run without --db says (exit 2): there is no default store.
  static std::string noStoreRefusal();
};

}  // namespace quorvan::migrator
