#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platforms/Linux/DaemonLinux/ProgramPages.h"

namespace quorvan::daemon::linux_live {
namespace {

// What must survive the drop: data written since the start, pointers the loader
// relocated, constants and the heap.
int writtenSinceStart = 1;
const char* const relocatedNames[] = {"first", "second", "third"};
constexpr int kTable = 8192;
const std::uint32_t* constantTable() {
  static const std::uint32_t table[kTable] = {0x9e3779b9u, 0x7f4a7c15u, 0xf39cc060u, 0x5ced1fa5u};
  return table;
}

struct Mapping {
  std::uintptr_t start, end;
  bool writable;
  std::string file;
};

std::vector<Mapping> mappings() {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, file;
    in >> range >> perms >> offset >> device >> inode >> file;
    const auto dash = range.find('-');
    out.push_back({std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                   perms.find('w') != std::string::npos, file});
  }
  return out;
}

// Every noted page lies in a mapping of a file that is not writable (the program's and
// its libraries' code and constants), never in data, the heap, a stack or the kernel's
// vDSO; the program's own code is among them. After the drop the resident file pages
// fall, and everything the process wrote, relocated or allocated reads as before, as
// does code run again.
TEST(ProgramPages, DropsOnlyReadOnlyFilePagesAndEverythingReadsAsBefore) {
  const ProgramPages pages = ProgramPages::loadedNow();
  ASSERT_FALSE(pages.ranges().empty());
  const auto maps = mappings();
  const auto self = reinterpret_cast<std::uintptr_t>(&mappings);
  bool ownCodeNoted = false;
  for (const auto& [start, end] : pages.ranges()) {
    ASSERT_LT(start, end);
    ASSERT_EQ(start % 4096, 0u);
    ASSERT_EQ(end % 4096, 0u);
    ownCodeNoted = ownCodeNoted || (self >= start && self < end);
    for (const auto& m : maps) {
      if (m.end <= start || m.start >= end) continue;
      SCOPED_TRACE(m.file);
      EXPECT_FALSE(m.writable) << "a noted page is writable";
      EXPECT_FALSE(m.file.empty() || m.file[0] == '[') << "a noted page is no file's";
    }
  }
  EXPECT_TRUE(ownCodeNoted) << "the program's own code";

  writtenSinceStart = 42;
  std::vector<std::uint32_t> heap(1 << 16);
  for (std::size_t i = 0; i < heap.size(); ++i) heap[i] = static_cast<std::uint32_t>(i * 2654435761u);
  std::uint64_t tableSum = 0;
  for (int i = 0; i < kTable; ++i) tableSum += constantTable()[i];

  const auto drop = pages.letGo();
  EXPECT_GT(drop.residentFileBefore, 0);
  EXPECT_LT(drop.residentFileAfter, drop.residentFileBefore) << "the noted pages leave the resident set";

  EXPECT_EQ(writtenSinceStart, 42);
  EXPECT_STREQ(relocatedNames[0], "first");
  EXPECT_STREQ(relocatedNames[2], "third");
  std::uint64_t again = 0;
  for (int i = 0; i < kTable; ++i) again += constantTable()[i];
  EXPECT_EQ(again, tableSum);
  for (std::size_t i = 0; i < heap.size(); ++i) ASSERT_EQ(heap[i], static_cast<std::uint32_t>(i * 2654435761u));
  EXPECT_EQ(std::to_string(12345), "12345") << "library code runs again";
  EXPECT_EQ(mappings().size() > 0, true);
}

// When the pages are let go again, tick by tick (file-backed resident bytes, in MiB):
// what must bring a drop (a burst's growth once it has stopped growing) and what must
// not (before the boot's drop, a burst still growing, the working set coming back after
// a drop, growth under the bound, a level the kernel lowered and the same growth above it).
TEST(ProgramPages, RegrowthLetsGoOnlyOfASettledBurst) {
  constexpr std::int64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    bool boot;  // the boot's drop came first
    std::vector<double> ticks;
    std::vector<bool> due;
  };
  const std::vector<Case> cases = {
      {"no drop before the boot's", false, {20, 20, 30, 30, 30}, {false, false, false, false, false}},
      {"a settled burst of 6 MiB", true, {20, 20, 20, 26, 26}, {false, false, false, false, true}},
      {"a burst still growing, then settled", true, {20, 20, 23, 26, 29, 29}, {false, false, false, false, false, true}},
      {"the working set coming back after the drop", true, {8, 13, 14, 14, 14}, {false, false, false, false, false}},
      {"growth under the bound", true, {20, 20, 21, 21.5, 21.5}, {false, false, false, false, false}},
      {"a level lowered, then grown from it", true, {20, 20, 15, 15, 17.5, 17.5}, {false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramPages::Regrowth regrowth;
    if (c.boot) regrowth.dropped();
    for (std::size_t i = 0; i < c.ticks.size(); ++i)
      EXPECT_EQ(regrowth.due(static_cast<std::int64_t>(c.ticks[i] * kMiB)), c.due[i]) << "tick " << i;
  }
  // After a drop the level is taken again: what came back does not bring another.
  ProgramPages::Regrowth regrowth;
  regrowth.dropped();
  for (double mib : {20.0, 20.0, 26.0}) regrowth.due(static_cast<std::int64_t>(mib * kMiB));
  ASSERT_TRUE(regrowth.due(26 * kMiB));
  regrowth.dropped();
  for (double mib : {18.0, 24.0, 24.0, 24.0, 24.0}) EXPECT_FALSE(regrowth.due(static_cast<std::int64_t>(mib * kMiB)));
  EXPECT_FALSE(regrowth.due(29 * kMiB)) << "still growing";
  EXPECT_TRUE(regrowth.due(29 * kMiB)) << "settled 5 MiB above the level taken after the drop";
}

// When a burst has ended (the heap says so), its pages go if they stand 2 MiB over the
// least level taken since the boot's drop: also when a drop made while the burst still
// ran took a level from the burst's own pages. Not before the boot's drop, nor before a
// level is known, nor under the bound, nor sooner than ten minutes after the last.
TEST(ProgramPages, ABurstsEndLetsGoOfWhatStandsOverTheLeastLevel) {
  constexpr std::int64_t kMiB = 1 << 20;
  const auto bytes = [](double mib) { return static_cast<std::int64_t>(mib * kMiB); };
  struct Case {
    const char* what;
    bool boot;
    std::vector<double> ticks;  // before the burst's end, a drop at each tick due()
    double atTheEnd;
    bool due;
  };
  const std::vector<Case> cases = {
      {"a drop during the burst, its pages back at once, the burst over", true, {20, 20, 26, 26, 24, 24, 24}, 24, true},
      {"the burst's pages let go during it and not back", true, {20, 20, 26, 26, 20.5, 20.5}, 20.5, false},
      {"growth under the bound", true, {20, 20, 21.5, 21.5}, 21.5, false},
      {"at the least level", true, {20, 20}, 20, false},
      {"no level taken yet", true, {}, 30, false},
      {"no drop before the boot's", false, {20, 20, 30, 30}, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramPages::Regrowth regrowth;
    if (c.boot) regrowth.dropped();
    for (double mib : c.ticks)
      if (regrowth.due(bytes(mib))) regrowth.dropped();
    EXPECT_EQ(regrowth.dueAtBurstEnd(bytes(c.atTheEnd), 1000), c.due);
  }
  // Once made, such a drop waits ten minutes before the next: a burst ending sooner
  // keeps its pages, one ending later lets go of them.
  ProgramPages::Regrowth regrowth;
  regrowth.dropped();
  for (double mib : {20.0, 20.0}) regrowth.due(bytes(mib));
  ASSERT_TRUE(regrowth.dueAtBurstEnd(bytes(24), 1000));
  regrowth.droppedAtBurstEnd(1000);
  for (double mib : {23.0, 23.0}) regrowth.due(bytes(mib));
  EXPECT_FALSE(regrowth.dueAtBurstEnd(bytes(24), 1000 + ProgramPages::Regrowth::burstEndGapSeconds - 1));
  EXPECT_TRUE(regrowth.dueAtBurstEnd(bytes(24), 1000 + ProgramPages::Regrowth::burstEndGapSeconds));
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
