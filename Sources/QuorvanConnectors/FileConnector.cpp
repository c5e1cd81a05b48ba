#include "QuorvanConnectors/FileConnector.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "QuorvanConnectors/ConfigFile/AtomicWrite.h"
#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanFoundations/FileLock.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::connectors {

namespace {

// `done` for each file the change rewrote or deleted, in order, then "nothing in this
// file needed changing" for each it left as it was.
void noteChanges(const std::vector<FileChange>& changes, const std::function<std::string(const FileChange&)>& done,
                 std::vector<Observation>& out) {
  for (const auto& c : changes)
    if (c.before != c.after) out.push_back({c.label, done(c)});
  for (const auto& c : changes)
    if (c.before == c.after) out.push_back({c.label, kNothingNeeded});
}

void noteChanges(const std::vector<FileChange>& changes, const std::string& done, std::vector<Observation>& out) {
  noteChanges(changes, [&](const FileChange&) { return done; }, out);
}

// The receipt after a committed install, without its commit mark; the files and the
// marked receipt are already written, so a failure here is an observation (the marked
// receipt settles to this one) and the verb still answers `changed`.
void writeReceipt(const std::string& file, const ConnectorReceipt& receipt, std::vector<Observation>& out) {
  try {
    ReceiptStore(file).write(receipt);
  } catch (const std::exception& e) {
    out.push_back({file, std::string("the record of what was created was not written here — ") + e.what()});
  }
}

// The files a commit writes, as its mark in the receipt names them.
PendingCommit pendingFor(PendingCommit::Verb verb, const std::vector<FileChange>& changes) {
  PendingCommit p;
  p.verb = verb;
  for (const auto& c : changes) {
    if (c.before == c.after) continue;
    p.files.emplace_back(c.path, c.after ? std::optional<std::string>(engine::sha256Hex(*c.after)) : std::nullopt);
    // The lines this commit brings (an install) or takes away (a removal).
    const auto before = PendingCommit::entryLines(c.before.value_or(""));
    const auto after = PendingCommit::entryLines(c.after.value_or(""));
    const auto& from = verb == PendingCommit::Verb::install ? after : before;
    const auto& against = verb == PendingCommit::Verb::install ? before : after;
    std::vector<std::string> lines;
    std::set_difference(from.begin(), from.end(), against.begin(), against.end(), std::back_inserter(lines));
    if (!lines.empty()) p.entries[c.path] = std::move(lines);
  }
  return p;
}

// The receipt as one of the commit's changes: its bytes on disk now, and `after`.
FileChange receiptChange(const std::string& file, std::optional<std::string> after) {
  const FileRead r = ConfigRead::read(file, 1u << 20);
  FileChange c{file, file, r.present() ? std::optional<std::string>(r.bytes) : std::nullopt, std::move(after)};
  c.record = true;
  return c;
}

// How long a verb waits for another process of ours to finish with the same agent.
constexpr auto kLockPatience = std::chrono::seconds(10);

}  // namespace

LoadedFile LoadedFile::of(const std::string& label) {
  LoadedFile f{label, ConfigPath::canonical(label), {}, {}};
  f.read = ConfigRead::read(f.path);
  if (f.read.present()) f.bytes = std::move(f.read.bytes);
  return f;
}

FileChange LoadedFile::changedTo(std::optional<std::string> after) {
  return FileChange{path, label, std::move(bytes), std::move(after)};
}

ConnectorOutcome PlanFailure::refusal() const {
  return ConnectorVerb::refusedWith({{file, "nothing was written — " + reason}});
}

namespace ConnectorVerb {

ConnectorOutcome refusedWith(std::vector<Observation> observations) {
  return ConnectorOutcome{ConnectorOutcome::Result::refused, std::move(observations), {}};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Observation couldNotRead(const LoadedFile& f) {
  return {f.label, "this file could not be read, so nothing was written — " + f.read.reason};
}

void readingRefusal(const LoadedFile& f, const std::optional<std::string>& unreadable, const std::string& format,
                    std::vector<Observation>& out) {
  if (f.failed())
    out.push_back(couldNotRead(f));
  else if (unreadable)
    out.push_back({f.label, "this file did not read as " + format + ", so nothing was written — " + *unreadable});
}

void describe(const BlockFinding& f, const std::string& subject, const std::string& unreadable,
              const std::string& what, const std::string& command, std::vector<Observation>& out) {
  using K = BlockFinding::Kind;
  switch (f.kind) {
    case K::unreadable: out.push_back({subject, unreadable + " — " + f.reasons[0]}); break;
    case K::drifted:
      for (const auto& r : f.reasons) out.push_back({subject, "the Quorvan " + what + " here — " + r});
      break;
    case K::foreign:
      for (const auto& r : f.reasons) out.push_back({subject, r});
      break;
    case K::fileAbsent: out.push_back({subject, "there is no file here"}); break;
    case K::absent: out.push_back({subject, "this file holds no Quorvan " + what}); break;
    case K::connected: out.push_back({subject, "the Quorvan " + what + " here runs " + command}); break;
  }
}

bool emptyJSONRoot(const std::string& bytes, JSONDialect dialect, const JSONScanOptions& options) {
  try {
    return JSONText::scan(bytes, dialect, options).isEmptyContainer();
  } catch (const JSONTextError&) {
    return false;
  }
}

std::optional<std::string> plannedRemoval(const std::string& label, const std::optional<std::string>& bytes,
                                          const Remover& remover, const std::function<bool(const std::string&)>& emptied,
                                          bool createdByProduct, std::vector<Observation>& notes,
                                          const std::string& remains) {
  if (!bytes) return std::nullopt;
  auto [after, leftovers] = PlanFailure::guarding(label, [&] { return remover(*bytes); });
  for (const auto& l : leftovers) notes.push_back({label, l});
  if (emptied(after)) {
    if (createdByProduct) {
      notes.push_back({label, "this file was created when Quorvan connected and was removed"});
      return std::nullopt;
    }
    if (after != *bytes) notes.push_back({label, remains});
  }
  return std::move(after);
}

MemoryFileReport existingFiles(const std::vector<std::string>& paths) {
  MemoryFileReport report;
  for (const auto& p : paths)
    if (auto f = ConnectorMemoryFile::stat(p)) report.files.push_back(*f);
  return report;
}

TimePoint modifiedTime(const struct stat& st) {
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return TimePoint(std::chrono::duration_cast<Clock::duration>(since));
}

TimePoint folderActivity(const std::string& folder) {
  TimePoint latest = TimePoint::min();
  struct stat st {};
  if (engine::FileSeam::current().inspect(folder, &st, true) == 0) latest = modifiedTime(st);
  if (auto names = engine::FileSeam::current().listFolder(folder))
    for (const auto& n : *names) {
      struct stat cst {};
      if (engine::FileSeam::current().inspect(folder + "/" + n, &cst, true) == 0)
        latest = std::max(latest, modifiedTime(cst));
    }
  return latest;
}

}  // namespace ConnectorVerb

FileConnector::FileConnector(std::function<TimePoint()> now, std::function<void()> beforeRename)
    : now_(now ? std::move(now) : [] { return Clock::now(); }), beforeRename_(std::move(beforeRename)) {}

ConnectorOutcome FileConnector::install() const { return retrying(&FileConnector::installOnce); }

ConnectorOutcome FileConnector::remove() const { return retrying(&FileConnector::removeOnce); }

std::string FileConnector::lockFile() const {
  std::string path = receiptPath();
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) path.resize(path.size() - 5);
  return path + ".lock";
}

ConnectorOutcome FileConnector::retrying(ConnectorOutcome (FileConnector::*once)(Attempt&) const) const {
  // One process of ours at a time changes an agent's files (the settings app beside
  // the menu's launch repair): each reads, plans and commits under the agent's lock, so
  // neither sees the other's half-made backups or put-backs.
  const std::string folder = ConfigPath::folderOf(receiptPath());
  try {
    engine::PrivateFiles::createFolders(folder, engine::PrivateFiles::folderMode);
  } catch (const std::exception& e) {
    return ConnectorVerb::refusedWith(
        {{folder, std::string("Quorvan's record of what it changed cannot be kept here, so nothing was written — ") +
                      e.what()}});
  }
  engine::FileLock lock(lockFile());
  const auto giveUp = Clock::now() + kLockPatience;
  while (!lock.acquire()) {
    if (Clock::now() >= giveUp)
      return ConnectorVerb::refusedWith(
          {{lockFile(), "another Quorvan program kept changing this app's files, so nothing was written; try again"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What a dead process left is cleared before anything is planned: the receipt's
  // temporary files, and a commit it left in flight (settled from the agent's files).
  AtomicWrite::sweep(receiptPath());
  ReceiptStore(receiptPath()).settle();
  Attempt attempt;
  for (int i = 0; i < planAttempts; ++i) {
    attempt.changedOnDisk = false;
    auto outcome = (this->*once)(attempt);
    if (!attempt.changedOnDisk) return outcome;
  }
  return ConnectorVerb::refusedWith(
      {{attempt.changedLabel, "this file kept changing on disk while Quorvan was changing it, so nothing was written"}});
}

ConnectorOutcome FileConnector::commit(const std::vector<FileChange>& changes, std::optional<FileChange> record,
                                       Attempt& attempt) const {
  std::vector<FileChange> all;
  const std::vector<FileChange>* list = &changes;
  if (record) {
    all = changes;
    all.push_back(std::move(*record));
    list = &all;
  }
  // The lock is held (retrying), so the temporary files beside these are stale ones.
  const TransactionResult tx = Transaction::commit(*list, now_(), beforeRename_, true);
  switch (tx.kind) {
    case TransactionResult::Kind::changedOnDisk:
      attempt.changedOnDisk = true;
      attempt.changedLabel = tx.changedLabel;
      return {};
    case TransactionResult::Kind::refused: return ConnectorVerb::refusedWith(tx.observations);
    case TransactionResult::Kind::unchanged: {
      ConnectorOutcome out;
      for (const auto& c : changes) out.observations.push_back({c.label, kNothingNeeded});
      return out;
    }
    case TransactionResult::Kind::committed: break;
  }
  return ConnectorOutcome{ConnectorOutcome::Result::changed, tx.observations, tx.backups};
}

ConnectorOutcome FileConnector::commitInstall(const std::vector<FileChange>& changes, const std::string& receiptFile,
                                              const std::function<ConnectorReceipt()>& receipt, Attempt& attempt,
                                              const Done& done) const {
  // The receipt commits with the files: it is on disk, marked with this commit, before
  // the first of them is renamed, so a process killed in between leaves it to settle.
  ConnectorReceipt next = receipt();
  next.pending.reset();
  ConnectorReceipt marked = next;
  marked.pending = pendingFor(PendingCommit::Verb::install, changes);
  if (const auto before = ConnectorReceipt::read(receiptFile)) marked.pending->previous = before->encode();
  ConnectorOutcome out = commit(changes, receiptChange(receiptFile, marked.encode()), attempt);
  if (out.result != ConnectorOutcome::Result::changed) return out;
  writeReceipt(receiptFile, next, out.observations);
  if (done)
    noteChanges(changes, done, out.observations);
  else
    noteChanges(changes, "the Quorvan entry was written to this file", out.observations);
  return out;
}

ConnectorOutcome FileConnector::commitRemoval(const std::vector<FileChange>& changes, const std::string& receiptFile,
                                              Attempt& attempt, const Done& done) const {
  // A receipt is marked with the removal before the first file is renamed: a process
  // killed in between leaves it to settle (kept until every file is done).
  std::optional<FileChange> record;
  if (auto receipt = ConnectorReceipt::read(receiptFile)) {
    receipt->pending = pendingFor(PendingCommit::Verb::remove, changes);
    record = receiptChange(receiptFile, receipt->encode());
  }
  ConnectorOutcome out = commit(changes, std::move(record), attempt);
  if (out.result != ConnectorOutcome::Result::changed) return out;
  ReceiptStore(receiptFile).remove();
  if (done)
    noteChanges(changes, done, out.observations);
  else
    noteChanges(changes, "the Quorvan entry was removed from this file", out.observations);
  return out;
}

}  // namespace quorvan::connectors
