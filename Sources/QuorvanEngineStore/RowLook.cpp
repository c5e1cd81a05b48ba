#include "QuorvanEngineStore/RowLook.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/KeyRing.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::store {

namespace {

// The daemon's log is its standard error.
void logLine(const std::string& line) { std::fprintf(stderr, "quorvan: store \xE2\x86\x92 %s\n", line.c_str()); }

constexpr const char* shadowSuffixes[] = {"_data", "_idx", "_content", "_docsize", "_config"};

// What the engine says of bytes that do not read is damage (a page that fails its cipher
// check reads as a plain SQL error). A store that cannot be opened, is busy, is out of
// room or memory, or a table gone since the round was listed, is no finding about its
// rows: taking it for one would owe a salvage of a whole store.
bool saysDamage(const std::exception& e) {
  const auto* sqlError = dynamic_cast<const sql::SQLError*>(&e);
  if (!sqlError) return false;
  switch (sqlError->code()) {
    case SQLITE_CANTOPEN:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_INTERRUPT:
      return false;
    default:
      return std::string_view(e.what()).find("no such table") == std::string_view::npos;
  }
}

}  // namespace

RowLook::RowLook(std::string path, const std::optional<std::string>& passphrase)
    : path_(std::move(path)),
      passphrase_(passphrase),
      keys_(passphrase ? std::make_shared<sql::KeyRing>(*passphrase) : nullptr),
      identity_(sql::fileIdentity(path_)) {}

bool RowLook::stillTheStore() const {
  const auto now = sql::fileIdentity(path_);
  return now && (!identity_ || *now == *identity_);
}

RowLook::~RowLook() = default;

std::string RowLook::salvageOwedPath(const std::string& path) { return path + ".salvage-owed"; }

std::string RowLook::touches(const std::string& object) {
  const auto starts = [&](const char* prefix) { return object.rfind(prefix, 0) == 0; };
  if (starts("note_fts")) return "the memories' search: a memory may not be found by its words";
  if (starts("note") || starts("path_map") || starts("fingerprint")) return "the memories";
  if (starts("moment_text") || starts("slice_fts") || starts("title_fts"))
    return "the search of captured screens: a moment may not be found by its words";
  if (starts("moment")) return "the captured moments";
  if (starts("utterance") || starts("meeting") || starts("reel_text")) return "the meetings and their transcripts";
  if (starts("chapter")) return "the chapters";
  if (starts("entity") || starts("person")) return "the people and things named";
  return "the table " + object;
}

std::unique_ptr<sql::Connection> RowLook::open() const {
  // Never made: a store whose file has gone (its folder moved away) is not looked at.
  sql::OpenFlags flags;
  flags.create = false;
  flags.foldLogOnClose = false;
  auto c = sql::Connection::open(path_, flags);
  // The engine opened whatever file the path named just now; one put in the store's
  // place since the step looked is left before anything is read, so no log is made
  // beside it.
  if (!stillTheStore())
    throw sql::SQLError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "the store's file was put in another's place");
  if (keys_) {
    if (const auto key = keys_->forFile(path_))
      c->key(*key);
    else
      c->key(*passphrase_);
  }
  c->setBusyTimeout(2);
  return c;
}

std::optional<std::string> RowLook::lookAtTable(const std::string& table) const {
  try {
    auto c = open();
    std::vector<std::string> wrong;
    c->forEach("PRAGMA quick_check(" + StoreSalvage::quotedName(table) + ")", {}, [&](const sql::Row& r) {
      std::istringstream text(r.isNull(0) ? std::string() : r.get<std::string>(0));
      for (std::string line; std::getline(text, line);)
        if (!line.empty() && line != "ok" && line.rfind("*** in database", 0) != 0) wrong.push_back(line);
    });
    if (wrong.empty()) return std::nullopt;
    return wrong.front() + (wrong.size() > 1 ? " (and " + std::to_string(wrong.size() - 1) + " more)" : "");
  } catch (const std::exception& e) {
    // A table dropped since the round was listed, a store busy, a file that has gone:
    // nothing found about its rows (the next round looks again).
    if (!saysDamage(e)) {
      logLine("the page check of " + table + " could not look (" + e.what() + "); it is looked at again");
      return std::nullopt;
    }
    return std::string(e.what());
  }
}

std::optional<std::string> RowLook::lookAtIndex(const std::string& index) const {
  try {
    auto c = open();
    // FTS5's check is a write that changes nothing: it runs in a savepoint rolled back.
    c->execute("SAVEPOINT row_look");
    try {
      c->execute("INSERT INTO " + StoreSalvage::quotedName(index) + " (" + StoreSalvage::quotedName(index) + ") VALUES ('integrity-check')");
    } catch (const std::exception& e) {
      const std::string what = e.what();
      c->execute("ROLLBACK TO row_look");
      c->execute("RELEASE row_look");
      // A store busy writing, or any other failure that is not damage, is looked at
      // again in the next round.
      if (!saysDamage(e)) {
        logLine("the content check of " + index + " could not look (" + what + "); it is looked at again");
        return std::nullopt;
      }
      return what;
    }
    c->execute("ROLLBACK TO row_look");
    c->execute("RELEASE row_look");
    return std::nullopt;
  } catch (const std::exception& e) {
    if (!saysDamage(e)) return std::nullopt;
    return std::string(e.what());
  }
}

void RowLook::found(const std::string& object, std::optional<std::string> words) {
  std::lock_guard<std::mutex> g(lock_);
  const auto it = damage_.find(object);
  if (!words) {
    if (it != damage_.end()) {
      logLine(object + " reads whole again (" + touches(object) + ")");
      damage_.erase(it);
    }
    return;
  }
  if (it == damage_.end() || it->second != *words) logLine(*words);
  damage_[object] = std::move(*words);
}

void RowLook::step(double budgetSeconds, double roundEverySeconds, const std::function<std::string()>& mend) {
  // A store file gone or put in another's place (a folder moved, a backup put back) is
  // not this look's to open: opening it would make a log beside a file that may still
  // be being put back. The daemon says what became of its store.
  if (!stillTheStore()) return;
  const auto start = std::chrono::steady_clock::now();
  // An index rebuilt at the last step is looked at again first, once, whatever the
  // round's pace: named for a step, and no longer once it is whole.
  for (const auto& name : std::exchange(recheck_, {})) {
    if (!stillTheStore()) {
      recheck_.push_back(name);
      continue;
    }
    // One that is still damaged stays named until a round finds it whole.
    if (const auto wrong = lookAtIndex(name)) {
      logLine("the content check of " + name + " still says, after its rebuild: " + *wrong);
    } else {
      found(name, std::nullopt);
    }
  }
  do {
    // Looked at again before each object: a store put back while a step goes on is left
    // from then on.
    if (!stillTheStore()) return;
    if (round_.empty()) {
      if (roundBegan_ && std::chrono::duration<double>(start - *roundBegan_).count() < roundEverySeconds) return;
      roundBegan_ = start;
      // A new round: every ordinary table first (the pages), then every index's content.
      try {
        auto c = open();
        for (const auto& t : c->column<std::string>(
                 "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                 "AND lower(sql) NOT LIKE 'create virtual table%' ORDER BY name"))
          round_.emplace_back(false, t);
        for (const auto& t : c->column<std::string>(
                 "SELECT name FROM sqlite_schema WHERE type = 'table' AND lower(sql) LIKE '%using fts5(%' ORDER BY name"))
          round_.emplace_back(true, t);
        found("the store's schema", std::nullopt);
        if (std::exchange(waiting_, std::nullopt)) logLine("the page check lists the store's tables again");
      } catch (const std::exception& e) {
        // A store that could not be opened or was busy says nothing of its pages: the
        // round begins again at the next step. Said once while the same cause lasts, not
        // at every step, so that a store that stays unopenable does not fill the log.
        if (!saysDamage(e)) {
          roundBegan_.reset();
          if (waiting_ != e.what())
            logLine(std::string("the page check could not list the store's tables (") + e.what() +
                    "); it looks again at each step, and says when it can");
          waiting_ = e.what();
          return;
        }
        found("the store's schema", std::string("the store's list of tables does not read (") + e.what() + ")");
        return;
      }
      if (round_.empty()) return;
    }
    const auto [isIndex, name] = round_.front();
    round_.pop_front();
    if (round_.empty()) ++rounds_;
    if (!isIndex) {
      const auto wrong = lookAtTable(name);
      if (wrong) {
        // Pages that do not read are given back whole only by a salvage: it is owed at
        // the next open, and said. The engine's own words go to the log only.
        std::ofstream(salvageOwedPath(path_), std::ios::trunc) << name << "\n";
        logLine("the page check of " + name + " says: " + *wrong);
        found(name, "the stored rows of " + name + " do not all read (" + touches(name) +
                        "): the rows that still read are brought into a fresh store when Quorvan next starts");
      } else {
        found(name, std::nullopt);
      }
      continue;
    }
    // An index whose own tables' pages do not read waits for the salvage: rebuilding it
    // would read those pages again.
    bool pagesDamaged = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const char* suffix : shadowSuffixes) pagesDamaged = pagesDamaged || damage_.count(name + suffix) > 0;
    }
    const auto wrong = pagesDamaged ? std::nullopt : lookAtIndex(name);
    if (!wrong) {
      if (!pagesDamaged) found(name, std::nullopt);
      continue;
    }
    logLine("the content check of " + name + " says: " + *wrong);
    bool rebuilt = true;
    try {
      const auto mended = mend ? mend() : std::string();
      logLine(mended.empty() ? "the rebuild of " + name + " found nothing to do" : mended);
    } catch (const std::exception& e) {
      rebuilt = false;
      logLine("the rebuild of " + name + " FAILED: " + e.what());
    }
    const std::string said = "the full-text index " + name + " is damaged (" + touches(name) + ")" +
                             (rebuilt ? "; it is being rebuilt from its rows"
                                      : "; its rebuild failed and is tried again at the next look");
    // Named until a look after the rebuild finds it whole.
    found(name, said);
    if (rebuilt) recheck_.push_back(name);
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budgetSeconds &&
           !round_.empty());
}

std::optional<std::string> RowLook::standing() const {
  std::lock_guard<std::mutex> g(lock_);
  if (damage_.empty()) return std::nullopt;
  std::string out;
  for (const auto& [object, words] : damage_) out += (out.empty() ? "" : "; ") + words;
  return out;
}

}  // namespace quorvan::store
