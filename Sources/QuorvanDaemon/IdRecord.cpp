#include "QuorvanDaemon/IdRecord.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanDaemon/RecordFields.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::daemon {

namespace {

// Orders every read-raise-write of the record in this process (the memories' ledger,
// the moments' ledger and the boot's raise share one file).
std::mutex& recordLock() {
  static std::mutex lock;
  return lock;
}

struct RecordedFolder {
  std::string root;
  IdRecord::Marks marks;
};

// Every folder the record keeps, in its order; none when any line does not read (a
// record half understood is not believed in part).
std::vector<RecordedFolder> parseFolders(const std::string& text) {
  std::vector<RecordedFolder> out;
  if (text.empty() || text.back() != '\n') return {};
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("root ", 0) == 0 && line.size() > 5) {
      out.push_back({RecordFields::folder(line.substr(5)), {}});
      continue;
    }
    if (out.empty()) return {};
    const auto space = line.find(' ');
    if (space == std::string::npos) return {};
    const auto value = RecordFields::number(line.substr(space + 1));
    if (!value) return {};
    const std::string key = line.substr(0, space);
    if (key == "notes")
      out.back().marks.memories = *value;
    else if (key == "moments")
      out.back().marks.moments = *value;
    else
      return {};
  }
  return out;
}

std::vector<RecordedFolder> readFolders(const std::string& record, bool* unreadable = nullptr) {
  const auto text = engine::PrivateFiles::readRegular(record, 64 * 1024);
  auto out = text ? parseFolders(*text) : std::vector<RecordedFolder>{};
  if (unreadable) *unreadable = text && !text->empty() && out.empty();
  return out;
}

class RecordLedger final : public engine::IdLedger {
 public:
  RecordLedger(std::string record, std::string root, IdRecord::Kind kind, std::int64_t block,
               std::function<void(const std::string&)> said)
      : record_(std::move(record)), root_(std::move(root)), kind_(kind), block_(std::max<std::int64_t>(block, 1)),
        said_(std::move(said)) {
    covered_ = handedOut();
  }

  std::int64_t handedOut() override {
    const auto marks = IdRecord::read(record_, root_);
    return kind_ == IdRecord::Kind::memories ? marks.memories : marks.moments;
  }

  void cover(std::int64_t id) override {
    std::lock_guard hold(lock_);
    if (id <= covered_) return;
    const std::int64_t ahead = id + block_ - 1;
    IdRecord::Marks marks;
    (kind_ == IdRecord::Kind::memories ? marks.memories : marks.moments) = ahead;
    std::string why;
    if (!IdRecord::raise(record_, root_, marks, &why)) {
      const std::string what = IdRecord::refusal(kind_, record_, why);
      if (!failing_ && said_) said_("quorvan: " + what);
      failing_ = true;
      throw Error(what);
    }
    if (failing_ && said_) said_("quorvan: the ids handed out are recorded again in " + record_);
    failing_ = false;
    covered_ = ahead;
  }

 private:
  const std::string record_;
  const std::string root_;
  const IdRecord::Kind kind_;
  const std::int64_t block_;
  const std::function<void(const std::string&)> said_;
  std::mutex lock_;  // guards covered_ and failing_
  std::int64_t covered_ = 0;
  bool failing_ = false;
};

}  // namespace

IdRecord::Marks IdRecord::read(const std::string& record, const std::string& root) {
  std::lock_guard hold(recordLock());
  const std::string want = RecordFields::folder(root);
  for (const auto& f : readFolders(record))
    if (f.root == want) return f.marks;
  return {};
}

namespace {

// Replaces the folder's marks with what `change` makes of them, the folder moved last;
// under the record's lock. Why it could not, into `why`. A record that does not read is
// kept beside it (".unreadable") and said in the daemon's log before it is written
// afresh: the marks it held are not believed, and the store's own ids stand.
bool rewriteFolderMarks(const std::string& record, const std::string& root,
                        const std::function<IdRecord::Marks(IdRecord::Marks)>& change, std::string* why) {
  const std::string want = RecordFields::folder(root);
  bool unreadable = false;
  auto folders = readFolders(record, &unreadable);
  if (unreadable) {
    std::error_code ec;
    std::filesystem::copy_file(record, record + ".unreadable", std::filesystem::copy_options::overwrite_existing, ec);
    std::fprintf(stderr,
                 "quorvan: the ids record %s did not read as a record; it is kept as %s.unreadable and written "
                 "afresh (ids go on above those the store holds)\n",
                 record.c_str(), record.c_str());
  }
  RecordedFolder mine{want, {}};
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (it->root != want) continue;
    mine = *it;
    folders.erase(it);
    break;
  }
  const IdRecord::Marks before = mine.marks;
  mine.marks = change(before);
  // Nothing to change: the record as it stands says it already.
  if (mine.marks == before && before != IdRecord::Marks{}) return true;
  folders.push_back(mine);  // the most recently changed last
  while (static_cast<int>(folders.size()) > IdRecord::maxFolders) folders.erase(folders.begin());
  std::string text;
  for (const auto& f : folders)
    text += "root " + f.root + "\nnotes " + std::to_string(f.marks.memories) + "\nmoments " +
            std::to_string(f.marks.moments) + "\n";
  try {
    engine::PrivateFiles::writePrivate(record, text);
    return true;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
}

bool markableFolder(const std::string& root) { return !root.empty() && root.find('\n') == std::string::npos; }

}  // namespace

bool IdRecord::settleMemories(const std::string& record, const std::string& root, std::int64_t memories) {
  if (!markableFolder(root) || memories < 0) return false;
  std::lock_guard hold(recordLock());
  return rewriteFolderMarks(
      record, root,
      [&](Marks m) {
        m.memories = memories;
        return m;
      },
      nullptr);
}

bool IdRecord::raise(const std::string& record, const std::string& root, Marks marks, std::string* why) {
  if (!markableFolder(root) || marks.memories < 0 || marks.moments < 0) {
    if (why) *why = "the data folder's name cannot be written in the record";
    return false;
  }
  std::lock_guard hold(recordLock());
  return rewriteFolderMarks(
      record, root,
      [&](Marks m) {
        m.memories = std::max(m.memories, marks.memories);
        m.moments = std::max(m.moments, marks.moments);
        return m;
      },
      why);
}

std::string IdRecord::refusal(Kind kind, const std::string& record, const std::string& why) {
  const std::string what = kind == Kind::memories ? "memory" : "moment";
  const std::string folder = std::filesystem::path(record).parent_path().string();
  if (why.find("No space left on device") != std::string::npos || why.find("Disk quota exceeded") != std::string::npos)
    return "the " + what + " was not added: the disk holding " + folder +
           " is full, so the ids handed out cannot be recorded in " + record +
           "; make room on that disk, then add it again";
  return "the " + what + " was not added: the ids handed out could not be recorded in " + record +
         (why.empty() ? std::string() : " (" + why + ")") +
         " — without that record a store put back from a backup could hand them out again; once " + folder +
         " can be written, add it again";
}

std::shared_ptr<engine::IdLedger> IdRecord::ledger(const std::string& record, const std::string& root, Kind kind,
                                                   std::int64_t block, std::function<void(const std::string&)> said) {
  return std::make_shared<RecordLedger>(record, root, kind, block, std::move(said));
}

}  // namespace quorvan::daemon
