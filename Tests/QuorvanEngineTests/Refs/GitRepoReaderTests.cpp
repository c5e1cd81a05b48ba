// Runs the real git against repositories made in a temporary folder. Skipped when
// /usr/bin/git is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Refs/GitRepoReader.h"
#include "QuorvanEngine/Refs/RepoCache.h"

using namespace quorvan::engine;
using quorvan::testing::TempDir;
namespace fs = std::filesystem;

namespace {

bool haveGit() { return ::access("/usr/bin/git", X_OK) == 0; }

// The product's 200 ms bound on a git run is for a user's idle machine; the tests that
// are not about that bound give a loaded test machine's git more time.
GitRepoReader::Options patientGit() {
  GitRepoReader::Options o;
  o.timeoutMs = 10000;
  return o;
}

// Runs git for the fixture's own set-up (never the reader under test).
void git(const fs::path& dir, const std::string& args) {
  std::string cmd = "cd '" + dir.string() +
                    "' && GIT_CONFIG_NOSYSTEM=1 HOME='" + dir.string() +
                    "' git -c user.name=T -c user.email=t@example.com -c init.defaultBranch=main " + args +
                    " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string commitIn(const fs::path& dir, const std::string& file) {
  quorvan::testing::writeFile(dir / file, file);
  git(dir, "add " + file);
  git(dir, "commit -q -m " + file);
  return {};
}

std::string realPath(const fs::path& p) { return fs::canonical(p).string(); }

// Every file's modification time and size under a folder, to prove nothing changed.
std::map<std::string, std::pair<long long, std::uintmax_t>> stamp(const fs::path& dir) {
  std::map<std::string, std::pair<long long, std::uintmax_t>> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    out[e.path().string()] = {st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, e.file_size()};
  }
  return out;
}

}  // namespace

class GitRepoReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveGit()) GTEST_SKIP() << "no /usr/bin/git";
  }
  TempDir tmp;
};

TEST_F(GitRepoReaderTest, PlainRepositoryWithSeveralRemotes) {
  fs::path repo = tmp / "plain";
  fs::create_directories(repo / "src");
  git(repo, "init -q");
  commitIn(repo, "a.txt");
  git(repo, "remote add upstream https://other.example/up/stream.git");
  git(repo, "remote add origin git@Forge.example:Fennel/Widgets.git");
  auto before = stamp(repo);

  auto reader = std::make_shared<GitRepoReader>(patientGit());
  RepoCache cache(reader);
  auto id = cache.identity((repo / "src").string());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->slug, (RepoSlug{"forge.example", "fennel", "widgets", "fennel/widgets"}));
  EXPECT_EQ(id->root, realPath(repo));
  EXPECT_EQ(id->branch, "main");
  EXPECT_EQ(id->firstCommit.size(), 40u);
  EXPECT_EQ(stamp(repo), before);  // nothing written, not even the index
}

TEST_F(GitRepoReaderTest, CredentialsInTheRemoteAreNeverKept) {
  fs::path repo = tmp / "cred";
  fs::create_directories(repo);
  git(repo, "init -q");
  commitIn(repo, "a.txt");
  git(repo, "remote add origin https://alice:hunter2@forge.example/o/r.git");
  RepoCache cache(std::make_shared<GitRepoReader>(patientGit()));
  auto id = cache.identity(repo.string());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->slug.host, "forge.example");
  auto snap = cache.snapshot();
  for (const auto& [root, slug] : snap.slugByRoot)
    for (const auto* f : {&slug.host, &slug.org, &slug.name, &slug.path}) EXPECT_EQ(f->find("hunter2"), std::string::npos);
}

TEST_F(GitRepoReaderTest, WorktreeDetachedHeadAndTwoRoots) {
  fs::path repo = tmp / "main";
  fs::create_directories(repo);
  git(repo, "init -q");
  commitIn(repo, "a.txt");
  git(repo, "remote add origin https://forge.example/o/r");
  git(repo, "worktree add -q ../wt -b feature");
  GitRepoReader reader(patientGit());
  EXPECT_EQ(reader.root((tmp / "wt").string()), RootProbe::answer(realPath(tmp / "wt")));
  EXPECT_EQ(reader.branch(realPath(tmp / "wt")), "feature");
  EXPECT_EQ(reader.remoteURL(realPath(tmp / "wt")), "https://forge.example/o/r");

  git(repo, "checkout -q --detach");
  EXPECT_EQ(reader.branch(realPath(repo)), "HEAD");

  // An orphan branch merged in gives a second root commit: the first line wins.
  auto first = reader.firstCommit(realPath(repo));
  git(repo, "checkout -q --orphan other");
  git(repo, "rm -rfq .");
  commitIn(repo, "b.txt");
  git(repo, "merge -q --allow-unrelated-histories main -m m");
  auto both = reader.firstCommit(realPath(repo));
  ASSERT_TRUE(first && both);
  EXPECT_EQ(both->size(), 40u);
}

TEST_F(GitRepoReaderTest, SubmoduleIsItsOwnRepository) {
  fs::path lib = tmp / "lib";
  fs::create_directories(lib);
  git(lib, "init -q");
  commitIn(lib, "l.txt");
  fs::path app = tmp / "app";
  fs::create_directories(app);
  git(app, "init -q");
  commitIn(app, "a.txt");
  git(app, "-c protocol.file.allow=always submodule add -q " + lib.string() + " vendor/lib");
  GitRepoReader reader(patientGit());
  EXPECT_EQ(reader.root((app / "vendor/lib").string()), RootProbe::answer(realPath(app / "vendor/lib")));
  EXPECT_EQ(reader.remoteURL(realPath(app / "vendor/lib")), lib.string());
}

TEST_F(GitRepoReaderTest, OutsideVanishedAndHomeFolders) {
  GitRepoReader::Options o;
  o.home = tmp.path().string();
  GitRepoReader reader(o);
  fs::create_directories(tmp / "plain-folder");
  EXPECT_EQ(reader.root((tmp / "plain-folder").string()), RootProbe::answer(std::nullopt));
  EXPECT_EQ(reader.root((tmp / "gone").string()), RootProbe::answer(std::nullopt));

  fs::create_directories(tmp / "code/x");
  git(tmp / "code/x", "init -q");
  EXPECT_EQ(reader.root("~/code/x"), RootProbe::answer(realPath(tmp / "code/x")));
  // No commit yet: no first commit, so no identity, and nothing claims "not a repo".
  RepoCache cache(std::make_shared<GitRepoReader>(o));
  EXPECT_FALSE(cache.identity("~/code/x"));
  EXPECT_FALSE(cache.isNotARepo("~/code/x"));
}

TEST_F(GitRepoReaderTest, AHangingGitIsCutAtTheDeadline) {
  fs::path fake = tmp / "slow-git";
  quorvan::testing::writeFile(fake, "#!/bin/sh\nexec sleep 5\n");
  fs::permissions(fake, fs::perms::owner_all);
  GitRepoReader::Options o;
  o.git = fake.string();
  o.timeoutMs = 50;
  GitRepoReader reader(o);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.root("/"), RootProbe::unknown());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The slot comes back once the killed git has been reaped.
  for (int i = 0; i < 12000 && ReadGate::shared().running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadGate::shared().running(), 0);

  o.git = (tmp / "missing-git").string();
  EXPECT_EQ(GitRepoReader(o).root("/"), RootProbe::unknown());
}

// A git that ignores SIGTERM (and a child of it that does too) no longer holds its
// caller: the caller is answered at its deadline, and the whole process group is
// killed after the grace and reaped in the background.
TEST_F(GitRepoReaderTest, AGitThatIgnoresSigtermIsKilledWithItsGroupAndNeverHoldsTheCaller) {
  const fs::path pids = tmp / "pids";
  fs::path fake = tmp / "stubborn-git";
  quorvan::testing::writeFile(fake, "#!/bin/sh\ntrap '' TERM\nsleep 30 &\necho $$ $! > '" + pids.string() +
                                        "'\nwait\nsleep 30\n");
  fs::permissions(fake, fs::perms::owner_all);
  GitRepoReader::Options o;
  o.git = fake.string();
  o.timeoutMs = 100;
  GitRepoReader reader(o);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.root("/"), RootProbe::unknown());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));

  pid_t shell = 0, sleeper = 0;
  {
    std::ifstream in(pids);
    in >> shell >> sleeper;
  }
  ASSERT_GT(shell, 0);
  ASSERT_GT(sleeper, 0);
  // Gone, or a zombie waiting for whoever adopted it: either way it runs no more.
  auto gone = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  for (int i = 0; i < 12000 && !(gone(shell) && gone(sleeper)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gone(shell)) << "git itself was not killed and reaped";
  EXPECT_TRUE(gone(sleeper)) << "a child of git outlived it";
  for (int i = 0; i < 12000 && ReadGate::shared().running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadGate::shared().running(), 0);
}

TEST(ReadGate, NinthRunWaitsForASlot) {
  auto& gate = ReadGate::shared();
  for (int i = 0; i < ReadGate::limit; ++i) gate.enter();
  std::atomic<bool> entered{false};
  std::thread ninth([&] {
    gate.enter();
    entered = true;
    gate.leave();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(entered);
  gate.leave();
  ninth.join();
  EXPECT_TRUE(entered);
  for (int i = 0; i < ReadGate::limit - 1; ++i) gate.leave();
  EXPECT_EQ(gate.running(), 0);
}
