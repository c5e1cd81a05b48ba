#include "Migrator/MigratorCommand.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "Migrations/Checksum.h"
#include "Migrations/Migrator.h"
#include "Migrations/Rehearsal.h"
#include "Migrations/StoreKeyInput.h"

namespace quorvan::migrator {

using migrations::Migrator;

namespace {

struct Options {
  std::optional<std::string> db, backupDir, files;
  bool apply = false, floor = false, noDaemonCheck = false, keyFromStdin = false, keyFromKeyring = false, json = false, checksums = false;
};

void print(std::FILE* f, const std::string& s) {
  std::fputs(s.c_str(), f);
  std::fflush(f);
}

int checksums(const Options& o, const std::vector<migrations::AnyStep>& roster, std::FILE* out) {
  int status = MigratorCommand::done;
  for (const auto& s : roster) {
    std::string line = s.id + "  compiled " + s.sourceChecksum;
    if (o.files) {
      const auto file = (std::filesystem::path(*o.files) / (s.id + ".cpp")).string();
      try {
        const auto derived = migrations::Checksum::ofFile(file);
        const bool same = derived == s.sourceChecksum;
        line += same ? "  file matches" : "  FILE DIFFERS " + derived;
        if (!same) status = MigratorCommand::refused;
      } catch (const std::exception& e) {
        line += std::string("  FILE UNREADABLE: ") + e.what();
        status = MigratorCommand::refused;
      }
    }
    print(out, line + "\n");
  }
  return status;
}

}  // namespace

std::string MigratorCommand::usage() {
  return "usage: quorvan-migrator --db <store> [--json]\n"
         "       quorvan-migrator --db <store> --apply --backup-dir <dir> [--floor] [--no-daemon-check]\n"
         "       quorvan-migrator --db <store> --floor\n"
         "       quorvan-migrator checksums [--files <dir>]\n"
         "       --key-from-stdin: the store key arrives on standard input, never as an argument\n"
         "       --key-from-keyring: the store key is read from the login keyring (never unlocked from here)\n";
}

int MigratorCommand::run(const std::vector<std::string>& args, const std::vector<migrations::AnyStep>& roster,
                         std::FILE* out, std::FILE* err, int keyFd, keyring::KeychainIO* keychain) {
  Options o;
  auto bad = [&](const std::string& why) {
    print(err, "quorvan-migrator: " + why + "\n" + usage());
    return badArguments;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return false;
      slot = args[++i];
      return true;
    };
    if (a == "checksums" && i == 0) o.checksums = true;
    else if (a == "--db") { if (!value(o.db)) return bad("--db needs a store path"); }
    else if (a == "--backup-dir") { if (!value(o.backupDir)) return bad("--backup-dir needs a folder"); }
    else if (a == "--files" && o.checksums) { if (!value(o.files)) return bad("--files needs a folder"); }
    else if (a == "--apply") o.apply = true;
    else if (a == "--floor") o.floor = true;
    else if (a == "--no-daemon-check") o.noDaemonCheck = true;
    else if (a == "--key-from-stdin") o.keyFromStdin = true;
    else if (a == "--key-from-keyring") o.keyFromKeyring = true;
    else if (a == "--json") o.json = true;
    else if (a.rfind("--key", 0) == 0 || a.rfind("--passphrase", 0) == 0)
      return bad(a + " is not an option: the store key never travels on the command line; use --key-from-stdin or --key-from-keyring");
    else return bad("unknown argument " + a);
  }
  if (o.keyFromStdin && o.keyFromKeyring)
    return bad("--key-from-stdin and --key-from-keyring both name where the key comes from; give one");
  if (o.checksums && (o.keyFromStdin || o.keyFromKeyring))
    return bad("checksums reads no store, so a store key has nothing to open");
  if (o.checksums) return checksums(o, roster, out);
  if (!o.db) return bad("--db <store> is required");
  if (o.backupDir && !o.apply) return bad("--backup-dir is only for --apply");
  if (o.apply && !o.backupDir) {
    print(err, Migrator::Refusal(Migrator::Refusal::ApplyWithoutBackupDir{}).what() + std::string("\n"));
    return refused;
  }

  std::optional<std::string> passphrase;
  if (o.keyFromStdin) {
    try {
      passphrase = migrations::StoreKeyInput::fromStandardInput(keyFd);
    } catch (const migrations::StoreKeyInput::Refusal& r) {
      // A terminal is a wrong invocation; an empty or failed read is a refusal.
      if (std::holds_alternative<migrations::StoreKeyInput::Refusal::NotPiped>(r.kind())) {
        print(err, std::string(r.what()) + "\n");
        return badArguments;
      }
      print(err, "\n" + std::string(r.what()) + "\n\n");
      return refused;
    }
  } else if (o.keyFromKeyring) {
    if (keychain == nullptr) {
      print(err, "\nREFUSING: --key-from-keyring was given and this build has no keyring to read. Nothing was opened.\n\n");
      return refused;
    }
    try {
      passphrase = migrations::StoreKeyInput::fromKeyring(*keychain);
    } catch (const migrations::StoreKeyInput::Refusal& r) {
      print(err, "\n" + std::string(r.what()) + "\n\n");
      return refused;
    }
  }
  auto say = [out](const std::string& t) { print(out, t + "\n"); };
  try {
    if (o.apply) {
      Migrator::apply(*o.db, *o.backupDir, roster, !o.noDaemonCheck, passphrase, say);
    } else if (!o.floor) {
      const auto plan = Migrator::plan(*o.db, roster, passphrase);
      if (o.json) {
        nlohmann::ordered_json j;
        j["store"] = plan.path;
        j["user_version"] = plan.userVersion;
        j["ledger_installed"] = plan.ledgerInstalled;
        j["steps"] = nlohmann::ordered_json::array();
        for (const auto& s : plan.steps)
          j["steps"].push_back({{"id", s.id}, {"disposition", migrations::rawValue(s.disposition)}, {"checksum", s.checksum}});
        print(out, j.dump() + "\n");
      } else {
        say(Migrator::printedPlan(plan));
        try {
          say(Migrator::printedCensus(Migrator::meetingCensus(*o.db, passphrase), 40));
        } catch (const std::exception&) {
          // The census only explains; a store it cannot read has already been planned.
        }
      }
      return done;
    }
  } catch (const std::exception& e) {
    print(err, "\n" + std::string(e.what()) + "\n");
    return refused;
  }
  if (o.floor) {
    const auto floor = migrations::Rehearsal::standingFloor(*o.db, roster, passphrase);
    say(migrations::Rehearsal::printedFloor(floor));
    return floor.green() ? done : refused;
  }
  return done;
}

}  // namespace quorvan::migrator
