// Writing several agent files as one: flushed atomic writes, verified backups, the
// put-back after a failure at any step, and a file that another program wrote between
// the read and the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/ConfigFile/AtomicWrite.h"
#include "QuorvanConnectors/ConfigFile/Backup.h"
#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/Transaction.h"
#include "QuorvanFoundations/FileSeam.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using engine::FileSeam;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

// Fails exactly the n-th write-side call (open, write, sync, rename, link, remove) and no
// other: a transient fault, after which the put-back must work.
class OneFaultSeam final : public FileSeam {
 public:
  explicit OneFaultSeam(int nth) : nth_(nth) {}
  int calls() const { return calls_; }
  bool fired() const { return fired_; }

  int openForWriting(const std::string& p, int f, mode_t m) override { return fault() ? -1 : FileSeam::openForWriting(p, f, m); }
  ssize_t write(int fd, const void* b, std::size_t n) override { return fault() ? -1 : FileSeam::write(fd, b, n); }
  int sync(int fd) override { return fault() ? -1 : FileSeam::sync(fd); }
  int rename(const std::string& a, const std::string& b) override { return fault() ? -1 : FileSeam::rename(a, b); }
  int link(const std::string& a, const std::string& b) override { return fault() ? -1 : FileSeam::link(a, b); }
  int remove(const std::string& p) override { return fault() ? -1 : FileSeam::remove(p); }

 private:
  bool fault() {
    if (++calls_ != nth_) return false;
    fired_ = true;
    errno = EIO;
    return true;
  }
  int nth_;
  int calls_ = 0;
  bool fired_ = false;
};

// Records the order of opens, syncs and renames to check what is flushed when.
class RecordingSeam final : public FileSeam {
 public:
  std::vector<std::string> log;
  std::map<int, std::string> opened;
  int openForWriting(const std::string& p, int f, mode_t m) override {
    const int fd = FileSeam::openForWriting(p, f, m);
    opened[fd] = p;
    return fd;
  }
  int sync(int fd) override {
    auto it = opened.find(fd);
    log.push_back("sync " + (it == opened.end() ? std::string("folder") : it->second));
    if (it != opened.end()) opened.erase(it);
    return FileSeam::sync(fd);
  }
  int rename(const std::string& a, const std::string& b) override {
    log.push_back("rename " + a + " " + b);
    return FileSeam::rename(a, b);
  }
};

// Another process takes the backup's name just before this one links its copy there.
class RacingNameSeam final : public FileSeam {
 public:
  explicit RacingNameSeam(std::string name) : name_(std::move(name)) {}
  int link(const std::string& from, const std::string& to) override {
    if (to == name_ && !raced_) {
      raced_ = true;
      writeFile(to, "another process's copy");
    }
    return FileSeam::link(from, to);
  }

 private:
  std::string name_;
  bool raced_ = false;
};

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const TimePoint kAt = Clock::from_time_t(1'800'000'000);

TEST(Transaction, FlushesTheTemporaryFileBeforeTheRenameAndTheFolderAfter) {
  TempDir dir;
  const std::string target = (dir / "settings.json").string();
  writeFile(target, "{}\n");
  RecordingSeam seam;
  {
    FileSeam::Override use(seam);
    AtomicWrite::write("{\"a\":1}\n", target);
  }
  ASSERT_EQ(seam.log.size(), 3u);
  EXPECT_EQ(seam.log[0].rfind("sync " + dir.path().string() + "/.settings.json.quorvan-", 0), 0u) << seam.log[0];
  EXPECT_EQ(seam.log[1], "rename " + seam.log[0].substr(5) + " " + target);
  EXPECT_EQ(seam.log[2], "sync folder");
  EXPECT_EQ(readFile(target), "{\"a\":1}\n");
}

TEST(Transaction, AFailureAtEveryStepLeavesBothFilesAsTheyWere) {
  const std::string a0 = "{\"a\": 0}\n", a1 = "{\"a\": 1}\n", b0 = "{\"b\": 0}\n";
  int n = 1;
  for (;; ++n) {
    TempDir dir;
    const std::string a = (dir / "a.json").string(), b = (dir / "b.json").string(), c = (dir / "c.json").string();
    writeFile(a, a0);
    writeFile(b, b0);
    // Three changes: a rewritten, b deleted, c created.
    const std::vector<FileChange> changes{{a, a, a0, a1}, {b, b, b0, std::nullopt}, {c, c, std::nullopt, "new\n"}};
    OneFaultSeam seam(n);
    TransactionResult r;
    {
      FileSeam::Override use(seam);
      r = Transaction::commit(changes, kAt);
    }
    if (!seam.fired()) {
      ASSERT_EQ(r.kind, TransactionResult::Kind::committed);
      EXPECT_EQ(readFile(a), a1);
      EXPECT_FALSE(fs::exists(b));
      EXPECT_EQ(readFile(c), "new\n");
      EXPECT_EQ(r.backups.size(), 2u);
      break;
    }
    ASSERT_EQ(r.kind, TransactionResult::Kind::refused) << "fault at call " << n;
    EXPECT_EQ(readFile(a), a0) << "fault at call " << n;
    EXPECT_EQ(readFile(b), b0) << "fault at call " << n;
    EXPECT_FALSE(fs::exists(c)) << "fault at call " << n;
    // No temporary file and no copy is left behind.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.json", "b.json"})) << "fault at call " << n;
    ASSERT_EQ(r.observations.size(), 1u) << "fault at call " << n;
  }
  EXPECT_GT(n, 10);  // every open, write, sync, rename and removal was failed once
}

TEST(Transaction, ADiskThatStaysBrokenKeepsACopyOfWhatCouldNotBePutBack) {
  for (int n = 1; n < 40; ++n) {
    TempDir dir;
    const std::string a = (dir / "a.json").string(), b = (dir / "b.json").string();
    writeFile(a, "A0");
    writeFile(b, "B0");
    engine::FailingFileSeam seam;
    seam.failFrom(n, ENOSPC);
    TransactionResult r;
    {
      FileSeam::Override use(seam);
      r = Transaction::commit({{a, a, "A0", "A1"}, {b, b, "B0", "B1"}}, kAt);
    }
    if (r.kind == TransactionResult::Kind::committed) break;
    ASSERT_EQ(r.kind, TransactionResult::Kind::refused);
    for (const auto& [path, original] : {std::pair{a, "A0"}, std::pair{b, "B0"}}) {
      if (readFile(path) == original) continue;
      // Not put back: the observations say so and point at a copy of the original.
      bool kept = false;
      for (const auto& o : r.observations)
        if (o.text.rfind("a copy of the file from before the change was kept here", 0) == 0)
          kept = kept || readFile(o.subject) == original;
      EXPECT_TRUE(kept) << "fault from call " << n;
    }
  }
}

TEST(Transaction, RefusesUpFrontAndLeavesNoCopy) {
  TempDir dir;
  const std::string file = (dir / "f.json").string();
  writeFile(file, "x");
  fs::create_directories(dir / "folder.json");
  ::chmod(file.c_str(), 0444);
  struct Case {
    FileChange change;
    std::string subject, text;
  };
  const std::vector<Case> cases = {
      {{file, file, "x", "y"}, file, "this file cannot be written by this user, so nothing was written"},
      {{(dir / "folder.json").string(), "~/folder.json", std::nullopt, "y"}, "~/folder.json",
       "there is a directory at this path, so nothing was written"},
      {{(dir / "missing/f.json").string(), "~/missing/f.json", std::nullopt, "y"}, "~/missing",
       "this folder is not there, so nothing was written"},
      {{(dir / "f.json/plugin.js").string(), "~/f.json/plugin.js", std::nullopt, "y"}, "~/f.json",
       "this is a file where a folder is needed, so nothing was written"},
      {{(dir / "f.json/deeper/plugin.js").string(), "~/f.json/deeper/plugin.js", std::nullopt, "y"}, "~/f.json/deeper",
       "a file stands where one of this folder's parents should be, so nothing was written"},
  };
  for (const auto& c : cases) {
    const auto r = Transaction::commit({c.change}, kAt);
    EXPECT_EQ(r.kind, TransactionResult::Kind::refused);
    EXPECT_EQ(r.observations, (std::vector<Observation>{{c.subject, c.text}}));
  }
  EXPECT_EQ(readFile(file), "x");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"f.json", "folder.json"}));
  EXPECT_EQ(Transaction::commit({{file, file, "x", "x"}}, kAt).kind, TransactionResult::Kind::unchanged);
}

TEST(Transaction, AFileWrittenByAnotherProgramSinceTheReadIsNotOverwritten) {
  TempDir dir;
  const std::string a = (dir / "a.json").string(), b = (dir / "b.json").string();
  writeFile(a, "A0");
  writeFile(b, "B0-edited-by-the-agent");
  // Planned from an older read of b: refused before anything is written.
  auto r = Transaction::commit({{a, a, "A0", "A1"}, {b, b, "B0", "B1"}}, kAt);
  EXPECT_EQ(r.kind, TransactionResult::Kind::changedOnDisk);
  EXPECT_EQ(r.changedLabel, b);
  EXPECT_EQ(readFile(a), "A0");
  // Written while the transaction runs, just before b's rename: a is put back, b keeps
  // the other program's bytes, and no copy stays.
  writeFile(b, "B0");
  r = Transaction::commit({{a, a, "A0", "A1"}, {b, b, "B0", "B1"}}, kAt, [&] {
    if (readFile(a) == "A1") writeFile(b, "B0-edited-during-commit");
  });
  EXPECT_EQ(r.kind, TransactionResult::Kind::changedOnDisk);
  EXPECT_EQ(readFile(a), "A0");
  EXPECT_EQ(readFile(b), "B0-edited-during-commit");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
}

TEST(Transaction, BackupsAreVerifiedNamedByTheSecondAndPrunedToTwo) {
  TempDir dir;
  const std::string f = (dir / "s.json").string();
  writeFile(f, "v0");
  ::chmod(f.c_str(), 0640);
  const auto first = Backup::make(f, kAt);
  const auto second = Backup::make(f, kAt);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, f + ".quorvan-backup-" + Backup::stamp(kAt));
  EXPECT_EQ(*second, *first + "-02");
  struct stat st {};
  ::stat(first->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(*first), "v0");
  EXPECT_EQ(Backup::make((dir / "none.json").string(), kAt), std::nullopt);
  fs::remove(*first);
  fs::remove(*second);
  for (int i = 1; i <= 3; ++i) {
    const auto r = Transaction::commit({{f, f, "v" + std::to_string(i - 1), "v" + std::to_string(i)}},
                                       kAt + std::chrono::seconds(i));
    ASSERT_EQ(r.kind, TransactionResult::Kind::committed);
    EXPECT_EQ(r.observations, (std::vector<Observation>{{r.backups[0], "a copy of the file was made here first"}}));
  }
  const auto copies = Backup::all(f);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(readFile(copies[0]), "v1");
  EXPECT_EQ(readFile(copies[1]), "v2");
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permission bits carry over
}

TEST(Transaction, ALinkStaysALinkAndItsFileChanges) {
  TempDir dir;
  fs::create_directories(dir / "dotfiles");
  const std::string real = (dir / "dotfiles/settings.json").string();
  writeFile(real, "old");
  fs::create_symlink(real, dir / "settings.json");
  const std::string canonical = ConfigPath::canonical((dir / "settings.json").string());
  EXPECT_EQ(canonical, fs::canonical(real).string());
  const auto r = Transaction::commit({{canonical, (dir / "settings.json").string(), "old", "new"}}, kAt);
  ASSERT_EQ(r.kind, TransactionResult::Kind::committed);
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
  EXPECT_EQ(readFile(real), "new");
  EXPECT_EQ(ConfigPath::folderOf(r.backups[0]), ConfigPath::folderOf(canonical));
}

// The copy is a file of its own, never a second name of the live file's inode: an
// agent that rewrites its file in place (same inode) must leave the copy as it was.
// It holds the bytes from before, with the file's permission bits, beside the real file.
TEST(Transaction, ACopyIsAFileOfItsOwn) {
  struct Case {
    std::string name;
    bool throughSymlink = false;
    bool otherName = false;
  };
  const std::vector<Case> cases = {
      {"plain file"},
      {"through a symbolic link", true, false},
      {"inode with another name", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "dotfiles");
    const std::string real = (dir / "dotfiles/settings.json").string();
    writeFile(real, "old");
    ::chmod(real.c_str(), 0640);
    std::string label = real;
    if (c.throughSymlink) {
      label = (dir / "settings.json").string();
      fs::create_symlink(real, label);
    }
    if (c.otherName) fs::create_hard_link(real, dir / "elsewhere.json");
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    // The copy is made before the write: an agent writing in place right then changes
    // its own file only.
    const std::string copy = *Backup::make(ConfigPath::canonical(label), kAt);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_NE(st.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;
    EXPECT_EQ(ConfigPath::folderOf(copy), ConfigPath::folderOf(fs::canonical(real).string())) << c.name;
    {
      std::ofstream inPlace(real, std::ios::binary | std::ios::trunc);
      inPlace << "rewritten in place";
    }
    EXPECT_EQ(readFile(copy), "old") << c.name;
    fs::remove(copy);
    const auto r = Transaction::commit({{ConfigPath::canonical(label), label, "rewritten in place", "new"}}, kAt);
    ASSERT_EQ(r.kind, TransactionResult::Kind::committed) << c.name;
    ASSERT_EQ(r.backups.size(), 1u) << c.name;
    EXPECT_EQ(readFile(real), "new") << c.name;
    EXPECT_EQ(readFile(r.backups[0]), "rewritten in place") << c.name;
    if (c.throughSymlink) {
      EXPECT_TRUE(fs::is_symlink(label)) << c.name;
    }
    if (c.otherName) {
      EXPECT_EQ(readFile(dir / "elsewhere.json"), "rewritten in place") << c.name;
    }
  }
  // A name taken by another process between the look and the creation is passed over.
  {
    TempDir dir;
    const std::string f = (dir / "s.json").string();
    writeFile(f, "v0");
    RacingNameSeam racer(f + ".quorvan-backup-" + Backup::stamp(kAt));
    std::optional<std::string> copy;
    {
      FileSeam::Override use(racer);
      copy = Backup::make(f, kAt);
    }
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, f + ".quorvan-backup-" + Backup::stamp(kAt) + "-02");
    EXPECT_EQ(readFile(*copy), "v0");
    EXPECT_EQ(readFile(f + ".quorvan-backup-" + Backup::stamp(kAt)), "another process's copy");
    EXPECT_EQ(namesIn(dir.path()).size(), 3u);  // the file and the two copies: no temporary file
  }
  // The file moved after it was checked: the copy still holds the bytes it was
  // checked to hold, not the newer ones.
  TempDir dir;
  const std::string f = (dir / "s.json").string();
  writeFile(f, "moved");
  const std::string checked = "checked";
  const auto copy = Backup::make(f, kAt, &checked);
  ASSERT_TRUE(copy);
  EXPECT_EQ(readFile(*copy), "checked");
  EXPECT_EQ(readFile(f), "moved");
}

}  // namespace
}  // namespace quorvan::connectors
