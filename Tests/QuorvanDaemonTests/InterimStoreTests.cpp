// The record of a store made in the place of a data folder that went, over a real
// folder tree: what a boot names (the store made in place beside the folder, with what
// it held) beside what it leaves unsaid (that store served again, a record kept for
// another folder or one that does not read), in one table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/InterimStore.h"

namespace quorvan::daemon {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;

void storeIn(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "data.db") << "a store";
}

TEST(InterimStore, NamesTheStoreMadeInPlaceOnlyWhileAnotherIsServed) {
  struct Case {
    std::string name;
    // Builds the tree under `t` (the data folder is t/Quorvan); answers what is written
    // in the record, or none to write nothing.
    std::function<std::optional<InterimStore>(const fs::path& t)> build;
    bool namedInHealth;
    std::string says;  // in the words said, health or log; empty for none at all
  };
  const auto made = [](const fs::path& t, const fs::path& where, std::optional<std::int64_t> memories) {
    storeIn(where);
    InterimStore out{InterimStore::storeIdentity(where.string()), "1:2", (t / "Quorvan").string(), 0, memories,
                     memories ? std::optional<std::int64_t>(0) : std::nullopt};
    if (where != t / "Quorvan") storeIn(t / "Quorvan");
    return out;
  };
  const Case cases[] = {
      // Must name it.
      {"the old folder back, the one made in place set aside beside it",
       [&](const fs::path& t) { return made(t, t / "Quorvan.new", 5); }, true,
       "kept untouched at {t}/Quorvan.new; it held 5 memories (0 of them moments)"},
      {"set aside inside the old folder", [&](const fs::path& t) { return made(t, t / "Quorvan" / "inner", 1); },
       true, "kept untouched at {t}/Quorvan/inner; it held 1 memory"},
      {"never let go of cleanly: what it holds is not known",
       [&](const fs::path& t) { return made(t, t / "Quorvan.new", std::nullopt); }, true,
       "how many memories it holds is not known"},
      {"gone from beside the folder: said in the log alone",
       [&](const fs::path& t) {
         auto record = made(t, t / "elsewhere" / "deep" / "Quorvan", 3);
         return record;
       },
       false, "is not beside it any more"},
      // Must leave it unsaid.
      {"the store made in place is the one served (an ordinary restart)",
       [&](const fs::path& t) { return made(t, t / "Quorvan", 5); }, false, ""},
      {"no record: a first boot, or a folder never moved",
       [&](const fs::path& t) {
         storeIn(t / "Quorvan");
         storeIn(t / "Quorvan.new");
         return std::optional<InterimStore>();
       },
       false, ""},
      {"nothing acknowledged into it (it held the product's own defaults alone)",
       [&](const fs::path& t) { return made(t, t / "Quorvan.new", 0); }, false, ""},
      {"a record kept for another data folder",
       [&](const fs::path& t) {
         auto record = made(t, t / "Quorvan.new", 5);
         record.root = (t / "Other").string();
         return std::optional<InterimStore>(record);
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path t = dir.path();
    const std::string record = (t / "record").string(), root = (t / "Quorvan").string();
    if (const auto kept = c.build(t)) {
      ASSERT_TRUE(kept->write(record));
    }
    const auto read = InterimStore::read(record, root);
    const auto naming = read ? read->named(InterimStore::storeIdentity(root), record) : std::nullopt;
    std::string says = c.says;
    if (const auto at = says.find("{t}"); at != std::string::npos) says.replace(at, 3, t.string());
    if (says.empty()) {
      EXPECT_FALSE(naming) << naming->log;
      continue;
    }
    ASSERT_TRUE(naming);
    EXPECT_EQ(naming->health.has_value(), c.namedInHealth) << naming->log;
    EXPECT_NE(naming->log.find(says), std::string::npos) << naming->log;
    if (naming->health) {
      EXPECT_NE(naming->health->find("remove " + record), std::string::npos) << *naming->health;
    }
    // Nothing of it is moved or removed.
    EXPECT_TRUE(fs::exists(t / "Quorvan" / "data.db"));
  }
}

TEST(InterimStore, CountsAreKeptOnlyForTheStoreMadeInPlaceAndABadRecordReadsAsNone) {
  TempDir dir;
  const fs::path t = dir.path();
  const std::string record = (t / "record").string(), root = (t / "Quorvan").string();
  storeIn(t / "Quorvan");
  const InterimStore kept{InterimStore::storeIdentity(root), "1:2", root, 1700000000};
  ASSERT_TRUE(kept.write(record));
  EXPECT_FALSE(InterimStore::noteCounts(record, root, "9:9", 7, 1)) << "another store's counts";
  EXPECT_FALSE(InterimStore::read(record, root)->memories);
  EXPECT_TRUE(InterimStore::noteCounts(record, root, kept.store, 7, 1));
  EXPECT_EQ(InterimStore::read(record, root)->memories, 7);
  EXPECT_EQ(InterimStore::read(record, root)->moments, 1);
  for (const std::string& bad : std::vector<std::string>{"", "store 1:2\nroot " + root, "store 1:2\nroot " + root + "\nsince tomorrow\n",
                                "store 1:2\nroot " + root + "\nheld 5\n",
                                "store 1:2\nroot " + root + "\nsince 99999999999999999999\n"}) {
    std::ofstream(record, std::ios::trunc) << bad;
    EXPECT_FALSE(InterimStore::read(record, root)) << bad;
  }
}

// The words for a data folder that went under the daemon: where it was found beside,
// it was moved there and its memory is not gone; only where it was not found is the
// memory said to be gone.
TEST(InterimStore, AFolderFoundBesideIsSaidMovedAndOnlyOneNotFoundIsSaidGone) {
  const std::string root = "/home/u/.local/share/Quorvan";
  const auto moved = InterimStore::lostCause(root + "/", std::string("/home/u/.local/share/Quorvan.old"));
  EXPECT_EQ(moved.rfind("data folder " + root + " was moved to /home/u/.local/share/Quorvan.old while it ran", 0), 0u)
      << moved;
  EXPECT_EQ(moved.find("gone"), std::string::npos) << moved;
  const auto gone = InterimStore::lostCause(root, std::nullopt);
  EXPECT_EQ(gone.rfind("data folder " + root + " was removed or replaced while it ran", 0), 0u) << gone;
  EXPECT_NE(gone.find("the memory that folder held is gone"), std::string::npos) << gone;
  const auto held = InterimStore::notFiledWhileSetupUnfinished("Quorvan's " + moved);
  EXPECT_NE(held.find("Quorvan.old"), std::string::npos) << held;
  EXPECT_NE(held.find("until setup is finished here"), std::string::npos) << held;
}

}  // namespace
}  // namespace quorvan::daemon
