#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/evp.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanUpdate/SelfUpdater.h"

namespace quorvan::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Entry {
  std::string name;
  std::string bytes;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string target;
};

// A gzip-compressed tar of the entries, in memory.
std::string tarball(const std::vector<Entry>& entries) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    if (e.kind == Entry::dir) {
      archive_entry_set_filetype(ae, AE_IFDIR);
      archive_entry_set_perm(ae, 0755);
    } else if (e.kind == Entry::symlink) {
      archive_entry_set_filetype(ae, AE_IFLNK);
      archive_entry_set_symlink(ae, e.target.c_str());
      archive_entry_set_perm(ae, 0777);
    } else if (e.kind == Entry::hardlink) {
      archive_entry_set_filetype(ae, AE_IFREG);
      archive_entry_set_hardlink(ae, e.target.c_str());
    } else {
      archive_entry_set_filetype(ae, AE_IFREG);
      archive_entry_set_perm(ae, 0755);
      archive_entry_set_size(ae, static_cast<la_int64_t>(e.bytes.size()));
    }
    archive_write_header(a, ae);
    if (e.kind == Entry::file) archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::vector<Entry> buildOf(const std::string& build) {
  return {{"bin/quorvan-menu", "#!/bin/sh\necho menu " + build + "\n"},
          {"libexec/quorvan/quorvan", "daemon " + build},
          {"share/quorvan/install.json", R"({"version":"1.)" + build + R"(","build":")" + build + R"("})"}};
}

struct Keys {
  std::string priv, pub;
  Keys() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &k);
    size_t n = 32;
    priv.resize(32);
    pub.resize(32);
    EVP_PKEY_get_raw_private_key(k, reinterpret_cast<unsigned char*>(priv.data()), &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(pub.data()), &n);
    EVP_PKEY_free(k);
    EVP_PKEY_CTX_free(c);
  }
};

std::string feedFor(const Keys& keys, const std::string& build, const std::string& archive, std::string url = "b.tar.gz") {
  const auto body = nlohmann::json{{"version", "1." + build},
                                   {"build", build},
                                   {"url", url},
                                   {"size", static_cast<std::int64_t>(archive.size())},
                                   {"sha256", engine::sha256Hex(archive)},
                                   {"notes", "n"}}
                        .dump();
  return *UpdateFeed::sign(body, keys.priv);
}

// An installation at build 7, a loopback-free feed (the fetches are seams here) and
// a fake clock under the updater and its gate.
struct Rig {
  testing::TempDir dir;
  Keys keys, otherKeys;
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::shared_ptr<MockMeetingReporter> call = std::make_shared<MockMeetingReporter>(MeetingReading::clear);
  std::shared_ptr<MigrationHold> hold = std::make_shared<MigrationHold>(call);
  std::shared_ptr<UpdateInstallGate> gate;
  std::map<std::string, std::string> served;
  bool downloadFails = false;
  bool diskFull = false;
  bool optedIn = true;
  std::vector<std::string> lines, restarts;
  std::vector<UpdateMenuAnswer> answers;
  std::unique_ptr<SelfUpdater> updater;

  std::string base() const { return (dir.path() / "root").string(); }
  InstallRoot root() const { return InstallRoot(base()); }

  Rig() {
    InstallRoot r(base());
    fs::create_directories(base());
    const auto first = tarball(buildOf("7"));
    testing::writeFile(dir.path() / "a.tar.gz", first);
    EXPECT_EQ(r.stage((dir.path() / "a.tar.gz").string(), "7"), std::nullopt);
    EXPECT_EQ(r.swapTo("7"), std::nullopt);
    gate = std::make_shared<UpdateInstallGate>(UpdateInstallGate::Seams{
        main, work, hold, [](const std::string&) {}, [this](const std::string& l) { lines.push_back(l); }, {}});
    SelfUpdater::Seams s;
    s.main = main;
    s.work = work;
    s.source = {"http://127.0.0.1:1/feed.json", keys.pub};
    s.installedBuild = "7";
    s.installedVersion = "1.7";
    s.base = base();
    s.gate = gate;
    s.fetchFeed = [this](const std::string& url, std::string& out) -> std::optional<std::string> {
      auto it = served.find(url);
      if (it == served.end()) return std::string("connection refused");
      out = it->second;
      return std::nullopt;
    };
    s.download = [this](const std::string& url, const std::string& path, std::int64_t) -> std::optional<std::string> {
      auto it = served.find(url);
      if (downloadFails || it == served.end()) return std::string("the transfer timed out");
      testing::writeFile(path, it->second);
      return std::nullopt;
    };
    s.write = [this](int fd, const void* data, std::size_t size) -> ssize_t {
      if (diskFull) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    };
    s.optedIn = [this] { return optedIn; };
    s.restart = [this](const std::string& b) { restarts.push_back(b); };
    s.log = [this](const std::string& l) { lines.push_back(l); };
    s.answer = [this](const UpdateMenuAnswer& a) { answers.push_back(a); };
    updater = std::make_unique<SelfUpdater>(std::move(s));
  }

  void publish(const std::string& build, const Keys& signer, std::optional<std::string> archive = std::nullopt,
               std::optional<std::string> claimed = std::nullopt) {
    const auto bytes = archive.value_or(tarball(buildOf(build)));
    served["http://127.0.0.1:1/feed.json"] = feedFor(signer, build, claimed.value_or(bytes));
    served["http://127.0.0.1:1/b.tar.gz"] = bytes;
  }
  // Runs every job and task due now, again until nothing is left.
  void settle() {
    for (int i = 0; i < 100; ++i) {
      const int ran = main->runReady() + work->runAll();
      if (ran == 0) return;
    }
  }
  void pass(std::chrono::seconds s) {
    for (auto t = 0s; t < s; t += 1s) {
      main->advance(1s);
      settle();
    }
  }
  // Staged, perhaps, but not swapped in.
  bool notInstalled() const { return root().current() == "7" && restarts.empty(); }
  bool untouched() const {
    return root().current() == "7" && !fs::exists(root().buildFolder("8")) && restarts.empty() &&
           !fs::exists(base() + "/builds/.8.unpacking");
  }
};

TEST(SelfUpdater, EachSessionEitherInstallsTheSignedBuildOrNothing) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setUp;
    bool userInitiated;
    std::function<void(Rig&)> during;  // between the check and the verdict
    std::chrono::seconds runFor;
    bool installs;
    const char* failure;  // part of the reason, when nothing installs by failure
  };
  const Case cases[] = {
      {"silent, no call", [](Rig& r) { r.publish("8", r.keys); }, false, nullptr, 1s, true, nullptr},
      {"held by a call, then its grace", [](Rig& r) { r.publish("8", r.keys); r.call->set(MeetingReading::live); },
       false, [](Rig& r) { r.pass(60s); EXPECT_TRUE(r.notInstalled()); r.call->set(MeetingReading::clear); r.pass(100s);
         EXPECT_TRUE(r.notInstalled()); }, 60s, true, nullptr},
      {"held by a migration", [](Rig& r) { r.publish("8", r.keys); r.hold->setRunning(true); }, false,
       [](Rig& r) { r.pass(300s); EXPECT_TRUE(r.notInstalled()); r.hold->setRunning(false); }, 150s, true, nullptr},
      {"forced after the hold", [](Rig& r) { r.publish("8", r.keys); r.call->set(MeetingReading::live); }, false,
       [](Rig& r) { r.pass(1780s); EXPECT_TRUE(r.notInstalled()); }, 40s, true, nullptr},
      {"failed download", [](Rig& r) { r.publish("8", r.keys); r.downloadFails = true; }, false, nullptr, 5s, false,
       "could not be fetched"},
      {"bad signature", [](Rig& r) { r.publish("8", r.otherKeys); }, false, nullptr, 5s, false, "signature"},
      {"bad digest", [](Rig& r) { r.publish("8", r.keys, tarball(buildOf("8")), tarball(buildOf("9"))); }, false,
       nullptr, 5s, false, "SHA-256"},
      {"disk full while unpacking", [](Rig& r) { r.publish("8", r.keys); r.diskFull = true; }, false, nullptr, 5s,
       false, "No space left on device"},
      {"escaping link", [](Rig& r) {
         auto entries = buildOf("8");
         entries.push_back({"bin/evil", "", Entry::symlink, "../../../../etc/passwd"});
         r.publish("8", r.keys, tarball(entries)); }, false, nullptr, 5s, false, "outside the build"},
      {"nothing newer", [](Rig& r) { r.publish("7", r.keys); }, true, nullptr, 5s, false, nullptr},
      {"a build that is not a number", [](Rig& r) { r.publish("../8", r.keys); }, false, nullptr, 5s, false,
       "not a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.setUp(r);
    r.updater->check(c.userInitiated);
    r.settle();
    if (c.during) c.during(r);
    r.pass(c.runFor);
    if (c.installs) {
      EXPECT_EQ(r.root().current(), "8");
      EXPECT_EQ(r.root().previous(), "7");
      EXPECT_EQ(r.restarts, std::vector<std::string>{"8"});
      EXPECT_EQ(r.updater->phase(), SelfUpdater::Phase::installed);
    } else {
      EXPECT_TRUE(r.untouched());
      EXPECT_FALSE(fs::exists(r.base() + "/downloads/8.tar.gz"));
      if (c.failure) {
        ASSERT_TRUE(r.updater->failure());
        EXPECT_NE(r.updater->failure()->find(c.failure), std::string::npos) << *r.updater->failure();
      } else {
        EXPECT_EQ(r.updater->failure(), std::nullopt);
      }
    }
  }
}

TEST(SelfUpdater, AnOfferWaitsForTheUserAndThenInstallsAtOnce) {
  Rig r;
  r.publish("8", r.keys);
  r.call->set(MeetingReading::live);  // the user chose; a call does not hold their choice
  r.updater->check(true);
  r.settle();
  EXPECT_EQ(r.updater->phase(), SelfUpdater::Phase::offered);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UpdateMenuAnswer::UpdateOffered>(r.answers[0].value));
  r.pass(3600s);
  EXPECT_TRUE(r.untouched());
  r.updater->accept();
  r.settle();
  EXPECT_EQ(r.root().current(), "8");
  EXPECT_EQ(r.restarts, std::vector<std::string>{"8"});
  EXPECT_EQ(r.root().rollback(), std::nullopt);
  EXPECT_EQ(r.root().current(), "7");
}

// After "Use the Previous Version" the build gone back from stays `previous`: the feed
// naming it (or an older one) is not offered again, a newer build is.
TEST(SelfUpdater, ABuildTheUserWentBackFromIsNotOfferedAgainUntilANewerOneIs) {
  const std::pair<const char*, bool> cases[] = {{"8", false}, {"9", true}};
  for (const auto& [onTheFeed, offered] : cases) {
    SCOPED_TRACE(onTheFeed);
    Rig r;
    testing::writeFile(r.dir.path() / "b8.tar.gz", tarball(buildOf("8")));
    ASSERT_EQ(r.root().stage((r.dir.path() / "b8.tar.gz").string(), "8"), std::nullopt);
    ASSERT_EQ(r.root().swapTo("8"), std::nullopt);
    ASSERT_EQ(r.root().rollback(), std::nullopt);
    ASSERT_EQ(r.root().previous(), "8");
    r.publish(onTheFeed, r.keys);
    r.updater->check(true);
    r.settle();
    EXPECT_EQ(r.updater->failure(), std::nullopt);
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(std::holds_alternative<UpdateMenuAnswer::UpdateOffered>(r.answers[0].value), offered);
    EXPECT_EQ(r.updater->phase(), offered ? SelfUpdater::Phase::offered : SelfUpdater::Phase::idle);
    const bool saidWhy = std::any_of(r.lines.begin(), r.lines.end(), [](const std::string& l) {
      return l.find("which this installation went back from") != std::string::npos;
    });
    EXPECT_EQ(saidWhy, !offered);
    EXPECT_EQ(r.root().current(), "7");
  }
}

// The 30 minutes are one hold's: once an update was forced through, the next one is
// held for a call again rather than swapped at once.
TEST(UpdateInstallGate, TheGiveUpClockEndsWithItsHold) {
  Rig r;
  r.call->set(MeetingReading::live);
  int installed = 0;
  r.gate->hold([&] { ++installed; }, "1.8");
  r.settle();
  r.pass(1800s);
  EXPECT_EQ(installed, 1);
  r.gate->hold([&] { ++installed; }, "1.9");
  r.settle();
  r.pass(60s);
  EXPECT_EQ(installed, 1);
  EXPECT_TRUE(r.gate->installNow());
  r.settle();
  EXPECT_EQ(installed, 2);
}

TEST(InstallRoot, StagingRefusesWhatWouldLeaveTheBuildAndLeavesNothing) {
  testing::TempDir dir;
  InstallRoot root((dir.path() / "root").string());
  const std::pair<const char*, std::vector<Entry>> bad[] = {
      {"absolute", {{"/tmp/owned", "x"}}},
      {"dot-dot", {{"bin/../../owned", "x"}}},
      {"link out", {{"bin/l", "", Entry::symlink, "../../x"}}},
      {"absolute link", {{"bin/l", "", Entry::symlink, "/etc"}}},
      {"through a link", {{"bin", "", Entry::symlink, "share"}, {"bin/x", "x"}}},
      {"hard link", {{"bin/h", "", Entry::hardlink, "/etc/passwd"}}},
      {"not a build", {{"bin/x", "x"}}},
  };
  for (const auto& [name, entries] : bad) {
    SCOPED_TRACE(name);
    auto all = buildOf("8");
    all.insert(all.begin(), entries.begin(), entries.end());
    if (std::string(name) == "not a build") all = entries;
    testing::writeFile(dir.path() / "x.tar.gz", tarball(all));
    EXPECT_NE(root.stage((dir.path() / "x.tar.gz").string(), "8"), std::nullopt);
    EXPECT_FALSE(fs::exists(root.buildFolder("8")));
    EXPECT_TRUE(fs::is_empty(dir.path() / "root" / "builds"));
  }
  auto fine = buildOf("8");
  fine.push_back({"bin/menu", "", Entry::symlink, "quorvan-menu"});
  testing::writeFile(dir.path() / "x.tar.gz", tarball(fine));
  EXPECT_EQ(root.stage((dir.path() / "x.tar.gz").string(), "8"), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(root.buildFolder("8") + "/bin/menu"));
}

TEST(UpdateFeed, TheInstallJsonNamesTheFeedAndItsKey) {
  const std::string key(64, 'a');
  EXPECT_TRUE(UpdateSource::fromInstallJson(R"({"update_feed":"http://127.0.0.1:8/f.json","update_key":")" + key + "\"}"));
  EXPECT_FALSE(UpdateSource::fromInstallJson(R"({"version":"1","build":"7"})"));
  EXPECT_FALSE(UpdateSource::fromInstallJson(R"({"update_feed":"file:///f.json","update_key":")" + key + "\"}"));
  EXPECT_FALSE(UpdateSource::fromInstallJson(R"({"update_feed":"http://h/f","update_key":"abc"})"));
  EXPECT_TRUE(UpdateFeed::newer("10", "9"));
  EXPECT_FALSE(UpdateFeed::newer("9", "9"));
  EXPECT_FALSE(UpdateFeed::newer("9a", "1"));
}

}  // namespace
}  // namespace quorvan::update
