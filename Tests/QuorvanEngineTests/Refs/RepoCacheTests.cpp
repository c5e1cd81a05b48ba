#include <gtest/gtest.h>

#include <map>

#include "QuorvanEngine/Refs/RepoCache.h"
#include "QuorvanFoundations/Json.h"

using namespace quorvan;
using namespace quorvan::engine;

namespace {

// A reader that answers from tables and counts every question.
class FakeRepoReader : public RepoReader {
 public:
  std::map<std::string, RootProbe> roots;
  std::map<std::string, std::string> remotes, firsts, branches;
  int calls = 0;

  RootProbe root(const std::string& cwd) override {
    ++calls;
    auto it = roots.find(cwd);
    return it == roots.end() ? RootProbe::answer(std::nullopt) : it->second;
  }
  std::optional<std::string> remoteURL(const std::string& r) override { return look(remotes, r); }
  std::optional<std::string> firstCommit(const std::string& r) override { return look(firsts, r); }
  std::optional<std::string> branch(const std::string& r) override { return look(branches, r); }

 private:
  std::optional<std::string> look(const std::map<std::string, std::string>& m, const std::string& k) {
    ++calls;
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

}  // namespace

TEST(RepoCache, LearnsOnceAndAsksOnlyForTheBranchAfterwards) {
  auto reader = std::make_shared<FakeRepoReader>();
  reader->roots["/r/src"] = RootProbe::answer("/r");
  reader->roots["/r/docs"] = RootProbe::answer("/r");
  reader->remotes["/r"] = "git@Host:Org/Repo.git\n";
  reader->firsts["/r"] = " abc123 \n";
  reader->branches["/r"] = "main";
  RepoCache cache(reader);

  auto id = cache.identity("/r/src");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, (RepoIdentity{{"host", "org", "repo", "org/repo"}, "abc123", "/r", "main"}));
  EXPECT_EQ(reader->calls, 4);

  reader->calls = 0;
  EXPECT_TRUE(cache.identity("/r/src"));
  EXPECT_EQ(reader->calls, 1);  // the branch only
  reader->calls = 0;
  EXPECT_TRUE(cache.identity("/r/docs"));
  EXPECT_EQ(reader->calls, 2);  // root and branch
}

TEST(RepoCache, OutsideUnknownAndNoOrigin) {
  auto reader = std::make_shared<FakeRepoReader>();
  reader->roots["/slow"] = RootProbe::unknown();
  reader->roots["/norigin"] = RootProbe::answer("/norigin");
  reader->firsts["/norigin"] = "f";
  RepoCache cache(reader);

  EXPECT_FALSE(cache.identity("/tmp"));
  EXPECT_TRUE(cache.isNotARepo("/tmp"));
  reader->calls = 0;
  EXPECT_FALSE(cache.identity("/tmp"));
  EXPECT_EQ(reader->calls, 0);

  EXPECT_FALSE(cache.identity("/slow"));
  EXPECT_FALSE(cache.isNotARepo("/slow"));
  reader->calls = 0;
  EXPECT_FALSE(cache.identity("/slow"));
  EXPECT_EQ(reader->calls, 1);  // asked again

  EXPECT_FALSE(cache.identity("/norigin"));
  EXPECT_FALSE(cache.isNotARepo("/norigin"));
  EXPECT_TRUE(cache.snapshot().slugByRoot.empty());
  EXPECT_EQ(cache.snapshot().firstByRoot.at("/norigin"), "f");
}

TEST(RepoCache, SnapshotRoundTripsWithoutFolders) {
  auto reader = std::make_shared<FakeRepoReader>();
  reader->roots["/r"] = RootProbe::answer("/r");
  reader->remotes["/r"] = "https://u:secret@h.example/o/n";
  reader->firsts["/r"] = "f1";
  RepoCache cache(reader);
  ASSERT_TRUE(cache.identity("/r"));

  Json j = json::encode(cache.snapshot());
  EXPECT_EQ(j.dump(), R"({"firstByRoot":{"/r":"f1"},"slugByRoot":{"/r":{"host":"h.example","org":"o","name":"n","path":"o/n"}}})");
  EXPECT_EQ(j.dump().find("secret"), std::string::npos);

  RepoCache restored(reader, JsonIn(j).as<RepoCache::Snapshot>());
  EXPECT_EQ(restored.snapshot(), cache.snapshot());
  reader->calls = 0;
  ASSERT_TRUE(restored.identity("/r"));
  EXPECT_EQ(reader->calls, 2);  // the folder is asked again, then the branch
  EXPECT_THROW(JsonIn(Json::parse(R"({"firstByRoot":{}})")).as<RepoCache::Snapshot>(), json::DecodeError);
}
