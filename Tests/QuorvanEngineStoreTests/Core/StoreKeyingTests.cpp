// Keying and opening on real encrypted files: one passphrase opens the truth, frames,
// pen and reel databases; wrong keys and keyed/unkeyed mix-ups fail with the engine's
// own error; the probe answers without touching anything; files are born private.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace {

using namespace quorvan::store;
using quorvan::sql::Connection;
using quorvan::sql::SQLError;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;

const std::string kKeyingPass = "00112233445566778899aabbccddeeff";

mode_t keyFileModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::int64_t userVersion(const std::string& path, const std::optional<std::string>& pass) {
  auto q = pass ? EncryptedQueue::openReadOnly(path, pass) : EncryptedQueue::openReadOnlyPlaintextOnDisk(path);
  return q->read([](Connection& c) { return *c.scalar<std::int64_t>("PRAGMA user_version"); });
}

// The engine's refusal of a file it cannot read with the key it was given.
void expectNotADatabase(const std::function<void()>& open) {
  try {
    open();
    ADD_FAILURE() << "the open should have failed";
  } catch (const SQLError& e) {
    EXPECT_EQ(e.message(), "file is not a database");
  }
}

struct Layout {
  fs::path root, truth, frames;
  explicit Layout(const TempDir& dir) : root(dir / "Quorvan"), truth(root / "truth.db"), frames(root / "frames") {
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  }
};

// A store with one row in each of its four kinds of database.
void fill(EncryptedDataStore& store) {
  store.putSetting("paused", "false");
  store.frames().put("abc", {1, 2, 3}, "2025-03-07");
  store.pen().put("zoom:1", "me", 0, {4, 5});
  store.reel().put("zoom:1", quorvan::engine::Instant(1741305600.0), {6});
}

TEST(StoreKeying, OnePassphraseOpensEveryDatabaseOfTheStore) {
  TempDir dir;
  Layout l(dir);
  {
    EncryptedDataStore store(l.truth.string(), l.frames.string(), kKeyingPass);
    fill(store);
  }
  const auto stem = StoreFiles::meetingStem("zoom:1");
  const std::vector<fs::path> files{l.truth, l.frames / "2025-03-07.db", l.root / "pen" / (stem + ".db"),
                                    l.root / "reel" / (stem + ".db")};
  for (const auto& f : files) {
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(EncryptedQueue::opensOnDisk(f.string(), kKeyingPass)) << f;
    EXPECT_FALSE(EncryptedQueue::opensOnDisk(f.string(), "another passphrase")) << f;
    const auto head = quorvan::testing::readFile(f).substr(0, 16);
    EXPECT_NE(head, std::string("SQLite format 3\0", 16)) << f << " is not encrypted";
    EXPECT_EQ(keyFileModeOf(f), 0600u) << f;
  }
  for (const auto& d : {l.frames, l.root / "pen", l.root / "pen" / "work", l.root / "reel"})
    EXPECT_EQ(keyFileModeOf(d), 0700u) << d;
  EXPECT_EQ(userVersion(l.truth.string(), kKeyingPass), 26);

  // A second open with the same key changes nothing and reads everything back.
  EncryptedDataStore again(l.truth.string(), l.frames.string(), kKeyingPass);
  EXPECT_EQ(again.setting("paused"), "false");
  EXPECT_EQ(again.frames().get("abc", "2025-03-07"), (quorvan::engine::Bytes{1, 2, 3}));
  EXPECT_EQ(again.pen().get("zoom:1", "me", 0), (quorvan::engine::Bytes{4, 5}));
  EXPECT_EQ(again.reel().instants("zoom:1").size(), 1u);
}

TEST(StoreKeying, WrongKeysAndKeyedUnkeyedMixUpsFailWithTheEnginesError) {
  TempDir dir;
  Layout l(dir);
  { EncryptedDataStore(l.truth.string(), l.frames.string(), kKeyingPass); }
  const auto plain = (dir / "plain.db").string();
  { EncryptedDataStore(EncryptedDataStore::PlaintextOnDisk{}, plain, std::nullopt); }
  EXPECT_EQ(userVersion(plain, std::nullopt), 26);
  EXPECT_EQ(quorvan::testing::readFile(plain).substr(0, 16), std::string("SQLite format 3\0", 16));

  expectNotADatabase([&] { EncryptedDataStore(l.truth.string(), l.frames.string(), "wrong"); });
  expectNotADatabase([&] { EncryptedQueue::openTruth(plain, kKeyingPass)->read([](Connection&) {}); });
  expectNotADatabase([&] { EncryptedQueue::openReadOnlyPlaintextOnDisk(l.truth.string())->read([](Connection& c) {
    c.execute("SELECT COUNT(*) FROM sqlite_master");
  }); });
  expectNotADatabase([&] { EncryptedDataStore(EncryptedDataStore::PlaintextOnDisk{}, l.truth.string(), std::nullopt); });
  // A side database keyed with another passphrase fails its first statement.
  FrameStore other((dir / "other-frames").string(), std::string("wrong"));
  fs::copy_file(l.truth, dir / "other-frames" / "2025-03-07.db");
  expectNotADatabase([&] { other.queue("2025-03-07", false); });
}

TEST(StoreKeying, OpensOnDiskAnswersWithoutTouchingAnything) {
  TempDir dir;
  const auto keyed = (dir / "keyed.db").string();
  const auto versionZero = (dir / "zero.db").string();
  const auto plain = (dir / "plain.db").string();
  { EncryptedDataStore(keyed, std::nullopt, kKeyingPass); }
  EncryptedQueue::open(versionZero, kKeyingPass)->write([](Connection& c) { c.execute("CREATE TABLE t (v)"); });
  EncryptedQueue::openPlaintextOnDisk(plain)->write([](Connection& c) { c.execute("CREATE TABLE t (v)"); });
  quorvan::testing::writeFile(dir / "empty.db", "");
  fs::create_directory(dir / "folder.db");
  fs::create_symlink(keyed, dir / "link.db");

  struct Case {
    std::string path;
    std::string pass;
    bool opens;
  };
  const std::vector<Case> cases{
      {keyed, kKeyingPass, true},
      {versionZero, kKeyingPass, true},
      {(dir / "link.db").string(), kKeyingPass, true},
      {keyed, "another", false},
      {plain, kKeyingPass, false},
      {(dir / "missing.db").string(), kKeyingPass, false},
      {(dir / "empty.db").string(), kKeyingPass, false},
      {(dir / "folder.db").string(), kKeyingPass, false},
  };
  for (const auto& c : cases) {
    const auto before = quorvan::testing::readFile(c.path);
    EXPECT_EQ(EncryptedQueue::opensOnDisk(c.path, c.pass), c.opens) << c.path;
    EXPECT_EQ(quorvan::testing::readFile(c.path), before) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

// How a store file answers a key tells another key's file from a damaged one, by what
// SQLite says once the key is applied: a key that is not the file's fails the first read
// with "file is not a database", however whole the file; a file the key decrypts whose
// pages or length are wrong is that key's, damaged, in SQLite's words. A first page
// damaged past its salt reads as another key's: nothing tells the two apart. The answer
// changes nothing on disk.
TEST(StoreKeying, AFilesAnswerTellsAnotherKeyFromDamage) {
  TempDir dir;
  const auto whole = (dir / "data.db").string();
  {
    EncryptedDataStore store(whole, std::nullopt, kKeyingPass);
    for (int i = 0; i < 200; ++i) store.putSetting("k" + std::to_string(i), std::string(500, 'x'));
  }
  const auto size = fs::file_size(whole);
  auto copy = [&](const char* name, const std::function<void(const std::string&)>& damage) {
    const auto path = (dir / name).string();
    fs::copy_file(whole, path);
    damage(path);
    return path;
  };
  auto overwrite = [](std::uintmax_t at, std::size_t n) {
    return [at, n](const std::string& path) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(at));
      const std::string junk(n, '\x5a');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    };
  };
  auto cut = [](std::uintmax_t to) { return [to](const std::string& path) { fs::resize_file(path, to); }; };
  using K = EncryptedQueue::DiskAnswer::Kind;
  struct Case {
    const char* name;
    std::string path;
    std::string pass;
    K kind;
    const char* detail;
  };
  const std::vector<Case> cases{
      {"whole, its key", whole, kKeyingPass, K::opens, ""},
      {"whole, another key", whole, "another passphrase", K::anotherKey, "file is not a database"},
      {"cut short, its key", copy("short.db", cut(size / 3 / 4096 * 4096)), kKeyingPass, K::damaged,
       "database disk image is malformed"},
      {"cut short, another key", (dir / "short.db").string(), "another passphrase", K::anotherKey,
       "file is not a database"},
      {"first page damaged past the salt, its key", copy("header.db", overwrite(16, 4080)), kKeyingPass, K::anotherKey,
       "file is not a database"},
      {"a late page damaged, its key", copy("page.db", overwrite(size - 3000, 16)), kKeyingPass, K::opens, ""},
      {"missing", (dir / "missing.db").string(), kKeyingPass, K::notAFile, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = c.kind == K::notAFile ? std::string() : quorvan::testing::readFile(c.path);
    const auto answer = EncryptedQueue::answerOnDisk(c.path, c.pass);
    EXPECT_EQ(answer.kind, c.kind) << answer.detail;
    EXPECT_EQ(answer.detail, c.detail);
    if (c.kind != K::notAFile) {
      EXPECT_EQ(quorvan::testing::readFile(c.path), before);
    }
    for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(c.path + side)) << side;
  }
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> folderContents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? quorvan::testing::readFile(e.path()) : "<dir>";
  return out;
}

TEST(StoreKeying, TheProbeChangesNothingInTheStoreFolder) {
  TempDir dir;
  const auto truth = (dir / "truth.db").string();
  { EncryptedDataStore(truth, (dir / "frames").string(), kKeyingPass).putSetting("k", "v"); }
  // The daemon's files absent: the store was closed cleanly.
  ASSERT_FALSE(fs::exists(truth + "-wal"));
  auto before = folderContents(dir.path());
  EXPECT_TRUE(EncryptedQueue::opensOnDisk(truth, kKeyingPass));
  EXPECT_FALSE(EncryptedQueue::opensOnDisk(truth, "another"));
  EXPECT_EQ(folderContents(dir.path()), before);
  // The daemon's files present: a store is open and has written.
  EncryptedDataStore running(truth, (dir / "frames").string(), kKeyingPass);
  running.putSetting("k2", "v2");
  ASSERT_TRUE(fs::exists(truth + "-wal"));
  before = folderContents(dir.path());
  EXPECT_TRUE(EncryptedQueue::opensOnDisk(truth, kKeyingPass));
  EXPECT_EQ(folderContents(dir.path()), before);
}

TEST(StoreKeying, NoPassphraseForADiskFileFailsBeforeAnythingIsCreated) {
  TempDir dir;
  const auto path = dir / "truth.db";
  auto requiresKey = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "expected onDiskRequiresKey";
    } catch (const EncryptedStoreError& e) {
      EXPECT_EQ(e.kind(), EncryptedStoreError::Case::onDiskRequiresKey);
      EXPECT_STREQ(e.what(), "onDiskRequiresKey");
    }
  };
  requiresKey([&] { EncryptedQueue::open(path.string(), std::nullopt); });
  requiresKey([&] { EncryptedQueue::openTruth(path.string(), std::nullopt); });
  requiresKey([&] { EncryptedQueue::openTruthWriter(path.string(), std::nullopt); });
  requiresKey([&] { EncryptedQueue::openReadOnly(path.string(), std::nullopt); });
  requiresKey([&] { EncryptedDataStore(path.string(), std::nullopt, std::nullopt); });
  requiresKey([&] { EncryptedDataStore(path.string(), (dir / "frames").string(), std::nullopt); });
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Neither path nor passphrase: a working in-memory database.
  auto memory = EncryptedQueue::open(std::nullopt, std::nullopt);
  EXPECT_EQ(memory->write([](Connection& c) { return *c.scalar<std::int64_t>("SELECT 1 + 1"); }), 2);
  EXPECT_THROW(EncryptedQueue::openReadOnly(path.string(), kKeyingPass), SQLError);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StoreKeying, TheTruthPoolIsPreparedAlikeOnEveryConnection) {
  TempDir dir;
  const auto path = (dir / "truth.db").string();
  auto pool = EncryptedQueue::openTruth(path, kKeyingPass);
  EXPECT_EQ(keyFileModeOf(path), 0600u);
  pool->writeWithoutTransaction([](Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA synchronous"), 2);
    EXPECT_EQ(c.scalar<std::string>("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA foreign_keys"), 1);
  });
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pool->read([](Connection& c) { return *c.scalar<std::int64_t>("PRAGMA foreign_keys"); }), 1);
  EXPECT_EQ(pool->maximumReaderCount(), EncryptedQueue::truthReaderCount);

  // An existing file keeps its own mode; closing it is the boot walk's job.
  const auto wide = dir / "wide.db";
  quorvan::testing::writeFile(wide, "");
  fs::permissions(wide, fs::perms(0644), fs::perm_options::replace);
  EncryptedQueue::openTruth(wide.string(), kKeyingPass);
  EXPECT_EQ(keyFileModeOf(wide), 0644u);
}

TEST(StoreOpening, SideFoldersSitBesideAFramesFolderAndInsideAnyOther) {
  TempDir dir;
  {
    EncryptedDataStore store((dir / "a.db").string(), (dir / "frames").string(), kKeyingPass);
    EXPECT_EQ(*store.pen().dir(), (dir / "pen").string());
    EXPECT_EQ(*store.reel().dir(), (dir / "reel").string());
  }
  EncryptedDataStore store((dir / "b.db").string(), (dir / "shots").string(), kKeyingPass);
  EXPECT_EQ(*store.pen().dir(), (dir / "shots" / "pen").string());
  EXPECT_EQ(*store.reel().dir(), (dir / "shots" / "reel").string());
}

TEST(StoreOpening, TheReadDoorOpensWithoutLadderAndRefusesWrites) {
  TempDir dir;
  const auto path = (dir / "truth.db").string();
  {
    EncryptedDataStore store(path, std::nullopt, kKeyingPass);
    store.putSetting("k", "v");
  }
  try {
    EncryptedDataStore(EncryptedDataStore::ReadDoor{}, EncryptedQueue::open(path, kKeyingPass), path);
    ADD_FAILURE() << "a writable connection passed the read door";
  } catch (const EncryptedStoreError& e) {
    EXPECT_EQ(e.kind(), EncryptedStoreError::Case::readDoorNeedsReadOnlyConnection);
  }
  EncryptedDataStore door(EncryptedDataStore::ReadDoor{}, EncryptedQueue::openReadOnly(path, kKeyingPass), path);
  EXPECT_EQ(door.setting("k"), "v");
  EXPECT_THROW(door.putSetting("k", "w"), SQLError);
  EXPECT_TRUE(door.frames().dayFiles().empty());
  EXPECT_FALSE(door.frames().dir());
}

}  // namespace
