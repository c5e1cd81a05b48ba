#include "QuorvanConnectors/ConfigFile/Transaction.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanConnectors/ConfigFile/AtomicWrite.h"
#include "QuorvanConnectors/ConfigFile/Backup.h"
#include "QuorvanConnectors/ConfigFile/ConfigFileError.h"
#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanFoundations/FileSeam.h"

namespace quorvan::connectors {

namespace {

bool isUnchanged(const FileChange& c) { return c.before == c.after; }

// Whether the file on disk is still what the change was planned from.
bool stillAsPlanned(const FileChange& c) { return ConfigRead::holds(c.path, c.before); }

bool writableBits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }


}  // namespace

std::optional<UnwritableReason> Transaction::unwritableReason(const std::string& path) {
  struct stat st {};
  if (engine::FileSeam::current().inspect(path, &st, true) == 0) {
    if (S_ISDIR(st.st_mode)) return UnwritableReason{"there is a directory at this path, so nothing was written", false};
    // A file marked read-only for everyone is the user's say, even for root.
    if (::access(path.c_str(), W_OK) != 0 || !writableBits(st))
      return UnwritableReason{"this file cannot be written by this user, so nothing was written", false};
  }
  const std::string folder = ConfigPath::folderOf(path);
  struct stat fst {};
  const bool found = ::stat(folder.c_str(), &fst) == 0;
  if (found && S_ISDIR(fst.st_mode)) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    return UnwritableReason{"this folder cannot be written by this user, so nothing was written", true};
  }
  if (found) return UnwritableReason{"this is a file where a folder is needed, so nothing was written", true};
  if (errno == ENOTDIR)
    return UnwritableReason{"a file stands where one of this folder's parents should be, so nothing was written", true};
  return UnwritableReason{"this folder is not there, so nothing was written", true};
}

TransactionResult Transaction::commit(const std::vector<FileChange>& changes, TimePoint at,
                                      const std::function<void()>& beforeRename, bool sweep) {
  std::vector<const FileChange*> kept;
  // Records first: a crash after any agent file's rename finds the record on disk.
  for (const auto& c : changes)
    if (c.record && !isUnchanged(c)) kept.push_back(&c);
  const std::size_t records = kept.size();
  for (const auto& c : changes)
    if (!c.record && !isUnchanged(c)) kept.push_back(&c);
  // Every file named, changed or not: a process killed before its rename leaves its
  // temporary file whatever this commit has to do.
  if (sweep)
    for (const auto& c : changes) AtomicWrite::sweep(c.path);
  TransactionResult result;
  if (kept.size() == records) return result;

  for (const FileChange* c : kept) {
    if (auto reason = unwritableReason(c->path)) {
      result.kind = TransactionResult::Kind::refused;
      result.observations.push_back({reason->concernsFolder ? ConfigPath::folderOf(c->label) : c->label, reason->text});
      return result;
    }
  }
  for (const FileChange* c : kept) {
    if (!stillAsPlanned(*c)) {
      result.kind = TransactionResult::Kind::changedOnDisk;
      result.changedLabel = c->label;
      return result;
    }
  }

  std::vector<std::optional<std::string>> copies(kept.size());
  std::vector<std::size_t> touched;
  auto putBack = [&](Observation failure, bool changedOnDisk, const std::string& changedLabel) {
    std::vector<Observation> later;
    std::vector<bool> keepCopy(kept.size(), false);
    for (std::size_t i : touched) {
      const FileChange& c = *kept[i];
      if (stillAsPlanned(c)) continue;  // the failure came before the rename
      try {
        if (c.before) {
          AtomicWrite::write(*c.before, c.path);
        } else {
          struct stat st {};
          if (::lstat(c.path.c_str(), &st) == 0) AtomicWrite::remove(c.path);
        }
      } catch (const std::exception& e) {
        later.push_back({c.label, std::string("this file was not put back as it was — ") + e.what()});
        if (copies[i]) {
          keepCopy[i] = true;
          later.push_back({*copies[i],
                           "a copy of the file from before the change was kept here, because the file was not put "
                           "back as it was"});
        }
      }
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (copies[i] && !keepCopy[i]) ::unlink(copies[i]->c_str());
    TransactionResult r;
    r.kind = changedOnDisk && later.empty() ? TransactionResult::Kind::changedOnDisk : TransactionResult::Kind::refused;
    r.changedLabel = changedLabel;
    if (!changedOnDisk || !later.empty()) r.observations.push_back(std::move(failure));
    r.observations.insert(r.observations.end(), later.begin(), later.end());
    return r;
  };

  for (std::size_t i = 0; i < kept.size(); ++i) {
    const FileChange& c = *kept[i];
    if (c.record) continue;
    try {
      // The file was just found to hold exactly `before` (absent: no file to copy).
      copies[i] = c.before ? Backup::make(c.path, at, &*c.before) : std::nullopt;
    } catch (const std::exception& e) {
      return putBack({c.label, std::string("this file was not copied, so nothing was written — ") + e.what()}, false, {});
    }
    if (copies[i]) {
      result.backups.push_back(*copies[i]);
      result.observations.push_back({*copies[i], "a copy of the file was made here first"});
    }
  }

  for (std::size_t i = 0; i < kept.size(); ++i) {
    const FileChange& c = *kept[i];
    touched.push_back(i);
    // The last look before the new bytes take the file's name: a program that wrote
    // the file after we read it must not lose its edit.
    auto guard = [&] {
      if (beforeRename && !c.record) beforeRename();
      if (!stillAsPlanned(c)) throw FileChangedError(c.path);
    };
    try {
      if (c.after) {
        AtomicWrite::write(*c.after, c.path, guard, c.record ? std::optional<mode_t>(0600) : std::nullopt);
      } else {
        guard();
        AtomicWrite::remove(c.path);
      }
    } catch (const FileChangedError&) {
      touched.pop_back();  // nothing of ours reached this file
      return putBack({c.label, "this file changed on disk while it was being changed, so nothing was written"}, true,
                     c.label);
    } catch (const std::exception& e) {
      return putBack({c.label, std::string("this file was not written, so nothing was changed — ") + e.what()}, false,
                     {});
    }
  }

  for (const FileChange* c : kept)
    if (!c->record) Backup::prune(c->path);
  result.kind = TransactionResult::Kind::committed;
  return result;
}

}  // namespace quorvan::connectors
