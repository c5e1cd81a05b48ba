#include "Migrator/MigratorCommand.h"

#include <charconv>
#include <memory>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "Migrations/Checksum.h"
#include "Migrations/Migrator.h"
#include "Migrations/Rehearsal.h"
#include "Migrations/StoreKeyInput.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/KeyRing.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::migrator {

using migrations::Migrator;

namespace {

struct Options {
  std::optional<std::string> db, backupDir, files, bringBack;
  bool apply = false, floor = false, noDaemonCheck = false, keyFromStdin = false, keyFromKeyring = false, json = false;
};

void print(std::FILE* f, const std::string& s) {
  std::fputs(s.c_str(), f);
  std::fflush(f);
}

// A step's source file is named for its id, exactly: that is what lets a gate re-derive
// the pinned checksum instead of trusting it.
constexpr const char* stepSourceExtension = ".cpp";

const char* const mismatchText =
    " step(s) do not match their own source.\n"
    "\n"
    "A Step pins the checksum of its own bytes, and the ledger records that value when the step is\n"
    "absorbed. A pinned constant that no longer matches the file means the Step's SOURCE WAS EDITED after\n"
    "the constant was minted — the ledger of every store that absorbed it now describes bytes that no\n"
    "longer exist. A shipped Step's bytes are frozen: a change is a NEW step with a NEW id.\n"
    "\n"
    "If this step has NOT shipped yet, re-mint it: paste the \"from file\" value into its `sourceChecksum`.";

int checksums(const Options& o, const std::vector<migrations::AnyStep>& roster, std::FILE* out, std::FILE* err) {
  struct Row {
    std::string id, compiled;
    std::optional<std::string> onDisk;
  };
  std::vector<Row> rows;
  // Every file is read before anything is printed: the first missing or unreadable one
  // stops the run with no report.
  for (const auto& s : roster) {
    Row row{s.id, s.sourceChecksum, std::nullopt};
    if (o.files) {
      const auto file = (std::filesystem::path(*o.files) / (s.id + stepSourceExtension)).string();
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) {
        print(err, "REFUSING: step `" + s.id + "` is compiled into this binary but there is no\n" + file +
                       " to derive its checksum from. A Step's file is named for its id, exactly — that\n"
                       "is what lets a gate re-derive the pinned constant instead of trusting it.\n");
        return MigratorCommand::refused;
      }
      try {
        row.onDisk = migrations::Checksum::ofFile(file);
      } catch (const std::exception& e) {
        print(err, "could not read " + file + ": " + e.what() + "\n");
        return MigratorCommand::refused;
      }
    }
    rows.push_back(std::move(row));
  }
  int mismatches = 0;
  for (const auto& r : rows) mismatches += r.onDisk && *r.onDisk != r.compiled ? 1 : 0;
  if (o.json) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& r : rows) {
      nlohmann::ordered_json row{{"id", r.id}, {"compiled", r.compiled}};
      if (r.onDisk) row["file"] = *r.onDisk;
      j.push_back(std::move(row));
    }
    print(out, j.dump() + "\n");
  } else {
    std::string report;
    for (const auto& r : rows) {
      if (!r.onDisk) {
        report += "CHECKSUM " + r.id + "  " + r.compiled + "\n";
      } else {
        report += std::string(*r.onDisk == r.compiled ? "CHECKSUM MATCH " : "CHECKSUM MISMATCH ") + r.id + "\n";
        report += "         compiled  " + r.compiled + "\n";
        report += "         from file " + *r.onDisk + "\n";
      }
    }
    print(out, report);
  }
  if (mismatches == 0) return MigratorCommand::done;
  print(err, "\nREFUSING: " + std::to_string(mismatches) + mismatchText + "\n");
  return MigratorCommand::refused;
}

// The failure path: the error's own text between blank lines.
int failed(std::FILE* err, const std::string& what) {
  print(err, "\n" + what + "\n\n");
  return MigratorCommand::refused;
}

constexpr int sqliteNotADatabase = 26;  // SQLITE_NOTADB

// The engine's "file is not a database" reads as a damaged file; what it means here is
// that the first page did not decrypt (or read) with what was given.
std::string doesNotOpen(const std::string& store, bool keyed) {
  if (keyed)
    return "REFUSING: the key given does not open " + store +
           " — it is not this store's key, or the store's first page is damaged.\nNothing was changed. Run it "
           "again with the key this store was made with (--key-from-stdin, or --key-from-keyring for the one "
           "this computer keeps).";
  return "REFUSING: " + store +
         " does not open without a key — it is encrypted (give its key with --key-from-stdin or "
         "--key-from-keyring), or it is not a Quorvan store.\nNothing was changed.";
}

// SQLCipher writes its own decryption errors to standard error; the refusal above says
// what they mean, so they are not shown as well.
void quietEngineLog() {
  try {
    sql::Connection::open(std::nullopt)->execute("PRAGMA cipher_log_level = NONE");
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string MigratorCommand::usage() {
  return "\n"
         "usage: quorvan-migrator --db <path> [--apply --backup-dir <dir>] [--floor] [--no-daemon-check]\n"
         "                          [--key-from-stdin | --key-from-keyring]\n"
         "       quorvan-migrator checksums [--files <steps-dir>]\n"
         "\n"
         "  --db PATH          REQUIRED. The store to migrate. There is NO DEFAULT and there must not be one:\n"
         "                     with two Quorvan instances on one machine, \"the daemon's own store\" is a coin toss,\n"
         "                     and this binary writes irreversibly.\n"
         "  --apply            act. Without it this PLANS and writes nothing — plan is the default.\n"
         "  --backup-dir DIR   REQUIRED by --apply. Rollback is the backup; there is no step-level undo anywhere in\n"
         "                     this binary, so an apply with nowhere to put one is refused.\n"
         "  --bring-back ID    put back the moment an update put aside under that id (a time outside\n"
         "                     2000-2200), with its rows, while the daemon is stopped; health names what is aside.\n"
         "  --floor            run the standing floor (store opens · self-test · migrations table) and stop.\n"
         "                     Composable with --apply: apply, then floor.\n"
         "                     IT WRITES, and that is the check, not a side effect: the floor's first leg is the\n"
         "                     REAL product open, and a real open runs the app's schema ladder. \"Would the daemon\n"
         "                     come up against this store\" cannot be answered without doing what the daemon does.\n"
         "                     Point it at a copy unless you mean it.\n"
         "  --no-daemon-check  for a REHEARSAL ON A COPY only. Ignored when the target is the live store.\n"
         "  --key-from-stdin   the store is ENCRYPTED, and its key is on fd 0. TAKES NO VALUE, and there is no\n"
         "                     value-taking variant of it: a key given as an argument is a key `ps` shows to every\n"
         "                     process on this machine, and a key in every crash report. Read once, to EOF, with one\n"
         "                     trailing newline trimmed. Without this flag nothing anywhere in this process holds a\n"
         "                     key at all, which is the dev profile and every rehearsal.\n"
         "  --key-from-keyring the store is ENCRYPTED, and its key is read from the login keyring item the daemon\n"
         "                     keeps it in. The keyring is never unlocked from here, nor asked to prompt.\n"
         "  --json             machine-readable output where it exists (plan, checksums).\n"
         "\n"
         "  checksums          print each Step's compiled-in checksum of its own bytes.\n"
         "  --files DIR        …and RE-DERIVE each one from the source files in DIR, then diff. This is what makes\n"
         "                     a pinned constant a fact instead of a promise; the rehearsal runs it every time.\n"
         "\n"
         "Exit 0 = did what was asked. 1 = refused, or a verify said no. 2 = bad arguments.\n"
         "\n";
}

std::string MigratorCommand::noStoreRefusal() {
  return "\n"
         "quorvan-migrator: REFUSING to run without --db.\n"
         "\n"
         "This binary applies one-way migrations to a Quorvan store. It has no default target and will not\n"
         "guess at one: on a machine running two instances, \"the daemon's own store\" names two different files, and\n"
         "the operation is irreversible. Name the store you mean.\n"
         "\n";
}

int MigratorCommand::run(const std::vector<std::string>& args, const std::vector<migrations::AnyStep>& roster,
                         std::FILE* out, std::FILE* err, int keyFd, keyring::KeychainIO* keychain) {
  Options o;
  auto bad = [&](const std::string& why) {
    print(err, why + "\n");
    return badArguments;
  };
  std::size_t first = 0;
  std::optional<std::string> subcommand;
  if (!args.empty() && args[0].rfind('-', 0) != 0) {
    subcommand = args[0];
    first = 1;
  }
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) return false;
      slot = args[++i];
      return true;
    };
    if (a == "--db" || a == "--backup-dir" || a == "--files" || a == "--bring-back") {
      auto& slot = a == "--db" ? o.db : a == "--backup-dir" ? o.backupDir : a == "--files" ? o.files : o.bringBack;
      if (!value(slot)) return bad(a + " needs a value");
    } else if (a == "--apply") o.apply = true;
    else if (a == "--floor") o.floor = true;
    else if (a == "--no-daemon-check") o.noDaemonCheck = true;
    else if (a == "--key-from-stdin") o.keyFromStdin = true;
    else if (a == "--key-from-keyring") o.keyFromKeyring = true;
    else if (a == "--json") o.json = true;
    else if (a == "-h" || a == "--help") {
      print(err, usage());
      return badArguments;
    } else if (a.rfind("--key", 0) == 0 || a.rfind("--passphrase", 0) == 0) {
      // Named without what follows an "=": a key typed on the command line is not echoed.
      return bad("unknown argument: " + a.substr(0, a.find('=')) +
                 " (the store key never travels on the command line; use --key-from-stdin or --key-from-keyring)");
    } else {
      return bad("unknown argument: " + a);
    }
  }
  if (o.keyFromStdin && o.keyFromKeyring)
    return bad("--key-from-stdin and --key-from-keyring both name where the key comes from; give one");
  if (subcommand) {
    if (*subcommand != "checksums") return bad("unknown subcommand: " + *subcommand);
    if (o.keyFromStdin) return bad("checksums reads no store, so --key-from-stdin has nothing to open");
    if (o.keyFromKeyring) return bad("checksums reads no store, so --key-from-keyring has nothing to open");
    return checksums(o, roster, out, err);
  }
  if (!o.db) {
    print(err, noStoreRefusal());
    return badArguments;
  }
  if (o.apply && !o.backupDir) {
    print(err, Migrator::Refusal(Migrator::Refusal::ApplyWithoutBackupDir{}).what() + std::string("\n"));
    return refused;
  }
  if (o.backupDir && !o.apply)
    return bad("--backup-dir was given without --apply. A plan writes nothing, so it has nothing to back up.");

  quietEngineLog();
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
      return failed(err, r.what());
    }
  } else if (o.keyFromKeyring) {
    if (keychain == nullptr) {
      print(err, "\nREFUSING: --key-from-keyring was given and this build has no keyring to read. Nothing was opened.\n\n");
      return refused;
    }
    try {
      passphrase = migrations::StoreKeyInput::fromKeyring(*keychain);
    } catch (const migrations::StoreKeyInput::Refusal& r) {
      return failed(err, r.what());
    }
  }
  auto say = [out](const std::string& t) { print(out, t + "\n"); };
  // One ring: the store's key is derived once for the run, however often it is opened.
  const auto keys = passphrase ? std::make_shared<sql::KeyRing>(*passphrase) : nullptr;
  try {
    if (o.bringBack) {
      std::int64_t id = 0;
      const auto& text = *o.bringBack;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (ec != std::errc() || end != text.data() + text.size()) return bad("--bring-back takes a moment id; got '" + text + "'");
      const auto [back, line] = Migrator::bringBack(*o.db, id, !o.noDaemonCheck, passphrase);
      say(line);
      return back ? done : refused;
    }
    if (o.apply) {
      Migrator::apply(*o.db, *o.backupDir, roster, !o.noDaemonCheck, passphrase, say, keys);
      if (const auto aside = Migrator::putAsideLine(*o.db, passphrase, keys); !aside.empty()) say(aside);
    } else if (!o.floor) {
      const auto plan = Migrator::plan(*o.db, roster, passphrase, true, keys);
      if (o.json) {
        nlohmann::ordered_json j;
        j["store"] = plan.path;
        j["user_version"] = plan.userVersion;
        j["ledger_installed"] = plan.ledgerInstalled;
        j["rewrite_owed"] = plan.rewriteOwed;
        j["steps"] = nlohmann::ordered_json::array();
        for (const auto& s : plan.steps)
          j["steps"].push_back({{"id", s.id}, {"disposition", migrations::rawValue(s.disposition)}, {"checksum", s.checksum}});
        print(out, j.dump() + "\n");
      } else {
        say(Migrator::printedPlan(plan));
        try {
          say(Migrator::printedCensus(Migrator::meetingCensus(*o.db, passphrase, keys), 40));
        } catch (const std::exception&) {
          // The census only explains; a store it cannot read has already been planned.
        }
      }
      return done;
    }
  } catch (const sql::SQLError& e) {
    if (e.code() == sqliteNotADatabase) return failed(err, doesNotOpen(*o.db, passphrase.has_value()));
    return failed(err, e.what());
  } catch (const std::exception& e) {
    return failed(err, e.what());
  }
  if (o.floor) {
    try {
      const auto floor = migrations::Rehearsal::standingFloor(*o.db, roster, passphrase);
      say(migrations::Rehearsal::printedFloor(floor));
      return floor.green() ? done : refused;
    } catch (const std::exception& e) {
      return failed(err, e.what());
    }
  }
  return done;
}

}  // namespace quorvan::migrator
