#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/IdBits.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanFoundations/Regex.h"
#include "QuorvanFoundations/Sha256.h"

using namespace quorvan::engine;
using quorvan::testing::TempDir;

// Ids anywhere (negative, at a block's edges, far apart) held once each, taken out and
// listed ascending; a merge counts only the ids it adds, and an erase of an id not held
// changes nothing.
TEST(IdBits, HoldsEachIdOnceInOrderThroughEraseMergeAndTake) {
  const std::vector<std::int64_t> ids{-4097, -4096, -1, 0, 63, 64, 4095, 4096, 4097, 1'000'000'007, 5};
  quorvan::IdBits bits;
  for (auto id : ids) EXPECT_TRUE(bits.insert(id)) << id;
  for (auto id : ids) EXPECT_FALSE(bits.insert(id)) << id;
  EXPECT_EQ(bits.size(), ids.size());
  for (std::int64_t id : {-4098, -2, 1, 62, 4094, 1'000'000'006}) EXPECT_FALSE(bits.contains(id)) << id;
  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(bits.list(), sorted);

  EXPECT_TRUE(bits.erase(4096));
  EXPECT_FALSE(bits.erase(4096));
  EXPECT_FALSE(bits.erase(2));
  EXPECT_FALSE(bits.contains(4096));
  EXPECT_EQ(bits.size(), ids.size() - 1);

  const std::vector<std::int64_t> others{0, 4096, 9'000'000};
  quorvan::IdBits more;
  more.insert(others.begin(), others.end());
  bits.insert(more);
  EXPECT_EQ(bits.size(), ids.size() + 1);  // 0 was held; 4096 and 9,000,000 are new
  sorted.push_back(9'000'000);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(bits.list(), sorted);

  std::vector<std::int64_t> taken;
  for (std::size_t bound : {4u, 0u, 3u, 100u}) {
    const auto before = taken.size();
    bits.takeFirst(bound, [&](std::int64_t id) { taken.push_back(id); });
    EXPECT_LE(taken.size() - before, bound);
  }
  EXPECT_EQ(taken, sorted);
  EXPECT_TRUE(bits.empty());
  EXPECT_TRUE(bits.list().empty());
}

// The range reads give exactly what the whole list gives cut at the bound, at a block's
// edges, between blocks, past both ends and at the extremes of the id range.
TEST(IdBits, RangeReadsAgreeWithTheWholeList) {
  const std::vector<std::int64_t> ids{-4097, -4096, -1, 0, 63, 64, 4095, 4096, 4097, 8191, 1'000'000'007};
  quorvan::IdBits bits;
  bits.insert(ids.begin(), ids.end());
  const auto all = bits.list();
  constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t bound : {lo, std::int64_t{-5000}, std::int64_t{-4097}, std::int64_t{-4096}, std::int64_t{-2},
                             std::int64_t{0}, std::int64_t{63}, std::int64_t{64}, std::int64_t{4095},
                             std::int64_t{4096}, std::int64_t{5000}, std::int64_t{8191}, std::int64_t{1'000'000'006},
                             std::int64_t{1'000'000'007}, hi}) {
    SCOPED_TRACE(bound);
    std::vector<std::int64_t> above, atMost;
    for (auto id : all) (id > bound ? above : atMost).push_back(id);
    EXPECT_EQ(bits.listAbove(bound), above);
    for (std::size_t max : {0u, 1u, 3u, 100u}) {
      const auto want = std::vector<std::int64_t>(atMost.end() - static_cast<std::ptrdiff_t>(std::min(max, atMost.size())),
                                                  atMost.end());
      EXPECT_EQ(bits.lastAtMost(bound, max), want) << max;
    }
  }
  EXPECT_TRUE(quorvan::IdBits().listAbove(0).empty());
  EXPECT_TRUE(quorvan::IdBits().lastAtMost(0, 5).empty());
}

TEST(Sha256, KnownDigestsInLowerCaseHex) {
  EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a").update("bc");
  EXPECT_EQ(h.finishHex(), sha256Hex("abc"));

  TempDir dir;
  quorvan::testing::writeFile(dir / "f", "abc");
  EXPECT_EQ(Sha256::fileHex((dir / "f").string()), sha256Hex("abc"));
  EXPECT_THROW(Sha256::fileHex((dir / "missing").string()), quorvan::SystemError);
}

TEST(Regex, IcuSemanticsAndByteOffsets) {
  Regex day(R"(^\d{4}-\d{2}-\d{2}$)");
  EXPECT_TRUE(day.contains("2024-05-01"));
  EXPECT_FALSE(day.contains("2024-5-01"));
  // ICU's \d is any decimal digit and $ matches before a final line break.
  EXPECT_TRUE(day.contains("\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-05-01"));
  EXPECT_TRUE(day.contains("2024-05-01\n"));
  EXPECT_FALSE(day.fullMatch("2024-05-01\n"));

  Regex word(R"((\w+)@(x)?)", Regex::Options{.caseInsensitive = true});
  auto m = word.firstMatch("é ab@X");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->whole().begin, 3u);  // after the two bytes of é and the blank
  EXPECT_EQ(m->group(1), "ab");
  EXPECT_EQ(m->group(2), "X");
  auto none = Regex(R"((a)|(b))").firstMatch("b");
  EXPECT_FALSE(none->group(1));
  EXPECT_EQ(none->group(2), "b");

  EXPECT_EQ(Regex("[0-9]+").allMatches("a1 b22 c333").size(), 3u);
  EXPECT_EQ(Regex("(\\d+)").replaceAll("a1 b22", "<$1>"), "a<1> b<22>");
  EXPECT_THROW(Regex("(unclosed"), RegexError);
}

TEST(Regex, SharedAcrossThreads) {
  const Regex r("ab+c");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) hits += r.contains("xxabbbcxx") ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 2000);
}

TEST(DateFormat, InternetDateTimeIsStrict) {
  EXPECT_EQ(DateFormat::parseInternetDateTime("1970-01-01T00:00:00Z", false), 0.0);
  EXPECT_EQ(DateFormat::parseInternetDateTime("2024-02-29T12:00:00+02:00", false), 1709200800.0);
  EXPECT_EQ(DateFormat::parseInternetDateTime("1969-12-31T23:59:59.5Z", true), -0.5);
  for (const char* bad : {"2024-02-30T00:00:00Z", "2024-05-01T09:30Z", "2024-05-01T09:30:00", "2024-05-01 09:30:00Z",
                          "2024-05-01T09:30:00+0200", "2024-05-01T09:30:00Zx", "2024-05-01T09:30:00.Z"})
    EXPECT_FALSE(DateFormat::parseInternetDateTime(bad, true) || DateFormat::parseInternetDateTime(bad, false)) << bad;
  EXPECT_FALSE(DateFormat::parseInternetDateTime("2024-05-01T09:30:00.25Z", false));
  EXPECT_FALSE(DateFormat::parseInternetDateTime("2024-05-01T09:30:00Z", true));
  EXPECT_EQ(DateFormat::formatInternetDateTime(1709200800.25, true), "2024-02-29T10:00:00.250Z");
  EXPECT_EQ(DateFormat::parse("2024-05-01", "yyyy-MM-dd", "UTC"), 1714521600.0);
  EXPECT_FALSE(DateFormat::parse("2024-05-01x", "yyyy-MM-dd", "UTC"));
}

TEST(PrivateFiles, ModesAndExclusiveCreation) {
  TempDir dir;
  std::string deep = (dir / "a/b/c").string();
  PrivateFiles::writePrivate(deep + "/file", "one");
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(PrivateFiles::modeOf((dir / folder).string()), 0700u) << folder;
  EXPECT_EQ(PrivateFiles::modeOf(deep + "/file"), 0600u);
  EXPECT_EQ(PrivateFiles::read(deep + "/file"), "one");

  // An existing folder keeps its mode.
  ::chmod((dir / "a").c_str(), 0755);
  PrivateFiles::createFolders((dir / "a/x").string());
  EXPECT_EQ(PrivateFiles::modeOf((dir / "a").string()), 0755u);
  EXPECT_EQ(PrivateFiles::modeOf((dir / "a/x").string()), 0700u);

  std::string f = (dir / "born").string();
  EXPECT_TRUE(PrivateFiles::createExclusive(f));
  EXPECT_EQ(PrivateFiles::modeOf(f), 0600u);
  quorvan::testing::writeFile(f, "kept");
  ::chmod(f.c_str(), 0640);
  EXPECT_FALSE(PrivateFiles::createExclusive(f));
  EXPECT_EQ(PrivateFiles::read(f), "kept");
  EXPECT_EQ(PrivateFiles::modeOf(f), 0640u);
  EXPECT_FALSE(PrivateFiles::createExclusive((dir / "nowhere/file").string()));

  EXPECT_THROW(PrivateFiles::writeAtomically((dir / "nowhere/file").string(), "x"), quorvan::SystemError);
  EXPECT_THROW(PrivateFiles::createFolders(f + "/sub"), quorvan::SystemError);
}

TEST(PrivateFiles, AtomicReplaceLeavesNoTemporaryFiles) {
  TempDir dir;
  std::string f = (dir / "state.json").string();
  quorvan::testing::writeFile(f, "old content");
  ::chmod(f.c_str(), 0644);
  PrivateFiles::writeAtomically(f, "new");
  EXPECT_EQ(PrivateFiles::read(f), "new");
  EXPECT_EQ(PrivateFiles::modeOf(f), 0600u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// A process's start on the wall clock: boot time plus start ticks, from a fake /proc
// whose command name holds the characters that trip naive field splitting.
TEST(ProcessStart, EpochMicrosFromStatAndBootTime) {
  TempDir proc;
  std::filesystem::create_directories(proc / "42");
  std::string fields;
  for (int i = 3; i <= 21; ++i) fields += " 0";
  const long hz = ::sysconf(_SC_CLK_TCK);
  quorvan::testing::writeFile(proc / "42" / "stat", "42 (a) b (c)" + fields + " " + std::to_string(hz * 5) + " 7 8\n");
  quorvan::testing::writeFile(proc / "stat", "cpu  1 2 3\ncpu0 1 2 3\nintr 9\nbtime 1700000000\nprocesses 4\n");
  EXPECT_EQ(processStartEpochMicros(42, proc.path().string()), 1700000005000000LL);
  EXPECT_EQ(processStartEpochMicros(43, proc.path().string()), std::nullopt);

  for (std::string_view bad : {"cpu 1\n", "btime \n", "btime x\n", "btime -4\n"})
    EXPECT_EQ(bootSecondsOfProcStat(bad), std::nullopt) << bad;
  quorvan::testing::writeFile(proc / "stat", "cpu 1\n");
  EXPECT_EQ(processStartEpochMicros(42, proc.path().string()), std::nullopt);
  quorvan::testing::writeFile(proc / "stat", "btime 10\n");
  quorvan::testing::writeFile(proc / "42" / "stat", "42 (a) R 1 2\n");
  EXPECT_EQ(processStartEpochMicros(42, proc.path().string()), std::nullopt);

  // This process, read for real, started before now and after boot.
  auto self = processStartEpochMicros(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_LE(*self, static_cast<std::int64_t>(::time(nullptr)) * 1000000LL + 1000000LL);
}

// A program started with the loader's variables starts again without them only where it
// then loads: a peer whose library only LD_LIBRARY_PATH names goes on as started and
// says why (started again it would end in the loader with no answer), the same peer
// with a run path to that library starts again without them. Real programs, real loader.
#if defined(QUORVAN_LOADER_TRIAL_PEER) && defined(QUORVAN_LOADER_TRIAL_PEER_RUNPATH)
namespace quorvan::testing {
namespace loader_trial {

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run(const std::string& program, const std::vector<std::string>& environment) {
  TempDir io;
  const std::string out = (io / "out").string(), err = (io / "err").string();
  std::vector<const char*> envp;
  for (const auto& e : environment) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600), e = ::open(err.c_str(), O_WRONLY | O_CREAT, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    const char* argv[] = {program.c_str(), nullptr};
    ::execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  Ran r;
  ::waitpid(pid, &r.status, 0);
  r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  r.out = read(out);
  r.err = read(err);
  return r;
}

TEST(LoaderVariables, AProgramStartsAgainWithoutThemOnlyWhereItThenLoads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a preloaded program does not start under AddressSanitizer";
#endif
  const std::string libraries = "LD_LIBRARY_PATH=" + std::string(QUORVAN_LOADER_TRIAL_LIBRARY_DIR);
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> environment;
    const char* out;   // what it printed
    const char* said;  // on standard error; empty: nothing
  };
  const Case cases[] = {
      {"its library found only through LD_LIBRARY_PATH: goes on as started", QUORVAN_LOADER_TRIAL_PEER,
       {libraries}, "answer=42 loader-path=set", "without them it does not load (it ended with exit 127)"},
      {"and LD_PRELOAD beside it: the same", QUORVAN_LOADER_TRIAL_PEER,
       {libraries, "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libm.so.6"}, "answer=42 loader-path=set",
       "without them it does not load"},
      {"its library found by its run path: started again without them", QUORVAN_LOADER_TRIAL_PEER_RUNPATH,
       {libraries}, "answer=42 loader-path=unset", ""},
      {"no loader variable: runs as it is", QUORVAN_LOADER_TRIAL_PEER_RUNPATH, {"PATH=/usr/bin"},
       "answer=42 loader-path=unset", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.program, c.environment);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.out) + "\n") << r.err;
    if (std::string(c.said).empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

}  // namespace loader_trial
}  // namespace quorvan::testing
#endif
