// A keyed pool derives the page key once and keys its other connections with it. The
// file it writes must open with the passphrase alone, a file keyed with the passphrase
// must open in the pool, a wrong passphrase must still be refused, and the key must
// not reach the files. A key ring keys queues the same way, deriving once per salt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanSQL/DatabasePool.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanSQL/DerivedKey.h"
#include "QuorvanSQL/KeyRing.h"

namespace {

using namespace quorvan::sql;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;

Configuration derivedKeyed(const std::string& pass) {
  Configuration c;
  c.passphrase = pass;
  c.busyTimeoutSeconds = 5;
  c.maximumReaderCount = 4;
  return c;
}

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t sumOf(DatabaseWriter& db) {
  return db.read([](Connection& c) { return c.scalar<std::int64_t>("SELECT sum(v) FROM t").value_or(-1); });
}

// Reads on several readers at once, so the pool opens more than one connection.
void readOnEveryReader(DatabasePool& pool, std::int64_t expected) {
  std::vector<std::future<std::int64_t>> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(std::async(std::launch::async, [&] { return sumOf(pool); }));
  for (auto& r : reads) EXPECT_EQ(r.get(), expected);
}

TEST(DerivedKey, APoolWrittenFileOpensWithThePassphraseAndTheOtherWayRound) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  {
    DatabasePool pool(path, derivedKeyed("correct horse"));
    pool.write([](Connection& c) {
      c.execute("CREATE TABLE t (v INTEGER NOT NULL)");
      c.execute("INSERT INTO t (v) VALUES (?)", {40});
    });
    readOnEveryReader(pool, 40);
  }
  {
    // A single connection keyed with the passphrase: the engine derives the key itself.
    DatabaseQueue byPassphrase(path, derivedKeyed("correct horse"));
    EXPECT_EQ(sumOf(byPassphrase), 40);
    byPassphrase.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (?)", {2}); });
  }
  DatabasePool again(path, derivedKeyed("correct horse"));
  EXPECT_EQ(sumOf(again), 42);
  readOnEveryReader(again, 42);
}

TEST(DerivedKey, AFileMadeWithThePassphraseOpensInThePool) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  {
    DatabaseQueue byPassphrase(path, derivedKeyed("p"));
    byPassphrase.write([](Connection& c) {
      c.execute("CREATE TABLE t (v INTEGER NOT NULL)");
      c.execute("INSERT INTO t (v) VALUES (?)", {7});
    });
  }
  DatabasePool pool(path, derivedKeyed("p"));
  readOnEveryReader(pool, 7);
  pool.write([](Connection& c) { c.execute("INSERT INTO t (v) VALUES (?)", {1}); });
  readOnEveryReader(pool, 8);
}

TEST(DerivedKey, AWrongPassphraseIsRefusedAndTheFileIsLeftAsItWas) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  {
    DatabasePool pool(path, derivedKeyed("right"));
    pool.write([](Connection& c) { c.execute("CREATE TABLE t (v INTEGER NOT NULL)"); });
  }
  const auto before = fileBytes(path);
  EXPECT_THROW(DatabasePool(path, derivedKeyed("wrong")), SQLError);
  EXPECT_EQ(fileBytes(path), before);
  DatabaseQueue byPassphrase(path, derivedKeyed("right"));
  EXPECT_EQ(sumOf(byPassphrase), -1);  // readable, still empty
}

TEST(DerivedKey, MatchesTheFileSaltAndNeverReachesTheFiles) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  DatabasePool pool(path, derivedKeyed("k"));
  pool.write([](Connection& c) {
    c.execute("CREATE TABLE t (v INTEGER NOT NULL)");
    c.execute("INSERT INTO t (v) VALUES (?)", {1});
  });
  const auto derived = DerivedKey::forFile(path, "k");
  ASSERT_TRUE(derived);
  const auto head = fileBytes(path).substr(0, DerivedKey::kSaltBytes);
  EXPECT_EQ(head, std::string(derived->salt().begin(), derived->salt().end()));
  std::string rawKey;
  derived->withRawKey([&](const char* s, int n) { rawKey.assign(s, static_cast<std::size_t>(n)); });
  ASSERT_EQ(rawKey.size(), 3u + 2 * (DerivedKey::kKeyBytes + DerivedKey::kSaltBytes));
  const std::string keyHex = rawKey.substr(2, 2 * DerivedKey::kKeyBytes);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(fileBytes(entry.path()).find(keyHex), std::string::npos) << entry.path();
  }
}

TEST(DerivedKey, AFileTooShortForASaltIsLeftToTheEngine) {
  TempDir dir;
  const auto path = dir / "t.db";
  std::ofstream(path, std::ios::binary) << "short";
  EXPECT_FALSE(DerivedKey::forFile(path.string(), "k"));
}

Configuration ringKeyed(const std::shared_ptr<KeyRing>& ring) {
  Configuration c = derivedKeyed(ring->passphrase());
  c.keyRing = ring;
  return c;
}

void makeTable(DatabaseWriter& db, int v) {
  db.write([&](Connection& c) {
    c.execute("CREATE TABLE t (v INTEGER NOT NULL)");
    c.execute("INSERT INTO t (v) VALUES (?)", {v});
  });
}

// Files come and go under one ring (an audio file a minute): the first new file costs
// the one derivation, later ones none, and each still opens with the passphrase alone;
// a file the ring did not make is keyed by its own salt, derived once.
TEST(KeyRing, NewFilesCostOneDerivationAndOpenWithThePassphraseAlone) {
  TempDir dir;
  auto ring = std::make_shared<KeyRing>("correct horse");
  for (int i = 0; i < 3; ++i) {
    const auto path = (dir / ("side-" + std::to_string(i) + ".db")).string();
    {
      DatabaseQueue q(path, ringKeyed(ring));
      makeTable(q, i + 1);
    }
    DatabaseQueue byPassphrase(path, derivedKeyed("correct horse"));
    EXPECT_EQ(sumOf(byPassphrase), i + 1);
    DatabaseQueue again(path, ringKeyed(ring));
    EXPECT_EQ(sumOf(again), i + 1);
    fs::remove(path);
  }
  EXPECT_EQ(ring->derivations(), 1);

  const auto foreign = (dir / "foreign.db").string();
  {
    DatabaseQueue byPassphrase(foreign, derivedKeyed("correct horse"));
    makeTable(byPassphrase, 9);
  }
  for (int i = 0; i < 2; ++i) {
    DatabaseQueue q(foreign, ringKeyed(ring));
    EXPECT_EQ(sumOf(q), 9);
  }
  EXPECT_EQ(ring->derivations(), 2);
}

// A ring that has met a file (the day's frames, opened at start) makes new files with
// that file's salt: a call's audio and reel files cost no derivation at all.
TEST(KeyRing, ANewFileTakesTheSaltOfAKeyTheRingHolds) {
  TempDir dir;
  const auto existing = (dir / "day.db").string();
  {
    DatabaseQueue byPassphrase(existing, derivedKeyed("p"));
    makeTable(byPassphrase, 1);
  }
  auto ring = std::make_shared<KeyRing>("p");
  {
    DatabaseQueue q(existing, ringKeyed(ring));
    EXPECT_EQ(sumOf(q), 1);
  }
  const auto fresh = (dir / "meeting.db").string();
  {
    DatabaseQueue q(fresh, ringKeyed(ring));
    makeTable(q, 2);
  }
  EXPECT_EQ(ring->derivations(), 1);
  EXPECT_EQ(fileBytes(fresh).substr(0, DerivedKey::kSaltBytes), fileBytes(existing).substr(0, DerivedKey::kSaltBytes));
  DatabaseQueue byPassphrase(fresh, derivedKeyed("p"));
  EXPECT_EQ(sumOf(byPassphrase), 2);
}

TEST(KeyRing, AWrongPassphraseOrAFileTooShortIsStillRefused) {
  TempDir dir;
  const auto path = (dir / "t.db").string();
  {
    DatabaseQueue q(path, ringKeyed(std::make_shared<KeyRing>("right")));
    makeTable(q, 1);
  }
  const auto before = fileBytes(path);
  auto wrong = std::make_shared<KeyRing>("wrong");
  EXPECT_THROW(
      {
        DatabaseQueue q(path, ringKeyed(wrong));
        sumOf(q);
      },
      SQLError);
  EXPECT_EQ(fileBytes(path), before);

  const auto shortFile = dir / "short.db";
  std::ofstream(shortFile, std::ios::binary) << "short";
  EXPECT_FALSE(wrong->forFile(shortFile.string()));
  EXPECT_THROW(
      {
        DatabaseQueue q(shortFile.string(), ringKeyed(wrong));
        sumOf(q);
      },
      SQLError);
}

}  // namespace
