#include <gtest/gtest.h>

#include <set>

#include "QuorvanEngine/Refs/GitRemote.h"
#include "QuorvanEngine/Refs/ProjectResolver.h"
#include "QuorvanFoundations/Json.h"

using namespace quorvan;
using namespace quorvan::engine;

TEST(GitRemoteSlug, Forms) {
  struct Case {
    const char* remote;
    std::optional<RepoSlug> slug;
  };
  const RepoSlug orgRepo{"host.example", "org", "repo", "org/repo"};
  const Case cases[] = {
      {"git@Host.example:Org/Repo.git", orgRepo},
      {"ssh://git@host.example:22/org/repo.git/", orgRepo},
      {"  https://host.example/org/repo.git\n", orgRepo},
      {"https://alice:s3cret@host.example/org/repo", orgRepo},
      {"HTTPS://host.example/Group/Sub/Project", RepoSlug{"host.example", "group", "project", "group/sub/project"}},
      {"https://host.example/org", std::nullopt},
      {"https://host.example/", std::nullopt},
      {"file:///srv/repo.git", std::nullopt},
      {"/srv/repo.git", std::nullopt},
      {"C:/repos/x", std::nullopt},
      {"x:org/repo", RepoSlug{"x", "org", "repo", "org/repo"}},
      {"https://host.example/org/repo.GIT", RepoSlug{"host.example", "org", "repo.git", "org/repo.git"}},
      {"https://host.example/org/my%20repo", RepoSlug{"host.example", "org", "my repo", "org/my repo"}},
      {"git@host.example:org/my%20repo", RepoSlug{"host.example", "org", "my%20repo", "org/my%20repo"}},
      {"", std::nullopt},
      {"ftp://host.example/org/repo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GitRemote::slug(c.remote), c.slug) << c.remote;
  EXPECT_EQ(orgRepo.key(), "host.example/org/repo");
}

TEST(GitRemoteSlug, Json) {
  RepoSlug s{"h", "o", "n", "o/n"};
  EXPECT_EQ(json::encode(s).dump(), R"({"host":"h","org":"o","name":"n","path":"o/n"})");
  EXPECT_EQ(JsonIn(json::encode(s)).as<RepoSlug>(), s);
  EXPECT_THROW(JsonIn(Json::parse(R"({"host":"h","org":"o","name":"n"})")).as<RepoSlug>(), json::DecodeError);
}

TEST(Projects, ForgeAddressesAndRepos) {
  const std::set<std::string> forges{"forge.com"};
  auto p = ProjectResolver::fromForgeURL("https://forge.com/Fennel/Widgets/issues/12", forges);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->key, "project:forge.com/Fennel/Widgets");
  EXPECT_EQ(p->company, "company:forge:Fennel");
  for (const char* none : {"https://forge.com/settings/profile", "https://forge.com/Orgs/fennel", "https://forge.com/fennel",
                           "https://www.forge.com/a/b", "not a url"})
    EXPECT_FALSE(ProjectResolver::fromForgeURL(none, forges)) << none;

  RepoIdentity repo{{"host.com", "fennel", "widgets", "fennel/widgets"}, "f00", "/r", std::nullopt};
  EXPECT_EQ(ProjectResolver::fromRepo(repo), (ProjectEntity{"project:host.com/fennel/widgets", "company:host:fennel"}));
}

TEST(Projects, StitchJoinsClonesByFirstCommit) {
  ProjectStitch stitch;
  auto clone = [](const char* host, const char* commit) {
    return RepoIdentity{{host, "o", "r", "o/r"}, commit, "/x", std::nullopt};
  };
  EXPECT_EQ(stitch.project(clone("r1", "F")), "project:r1/o/r");
  EXPECT_EQ(stitch.project(clone("r2", "F")), "project:r1/o/r");
  EXPECT_EQ(stitch.project(clone("r2", "G")), "project:r1/o/r");
  EXPECT_EQ(stitch.project(clone("r1", "H")), "project:r1/o/r");
  EXPECT_EQ(stitch.project(clone("r3", "H")), "project:r3/o/r");
}

TEST(Projects, DominantBackfillAndMarkers) {
  auto m = [](std::int64_t id, std::int64_t dwell, FocusState f) {
    Moment x;
    x.id = id;
    x.dwellAttended = dwell;
    x.focusState = f;
    return x;
  };
  std::map<std::int64_t, std::string> proj{{1, "A"}, {2, "B"}, {3, "C"}};
  auto of = [&](const Moment& x) -> std::optional<std::string> {
    auto it = proj.find(x.id);
    return it == proj.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(ProjectAttribution::dominant({m(1, 300, FocusState::focused), m(2, 300, FocusState::live)}, of), "B");
  EXPECT_EQ(ProjectAttribution::dominant(
                {m(2, 300, FocusState::focused), m(1, 300, FocusState::focused), m(3, 100, FocusState::live)}, of),
            "A");
  EXPECT_EQ(ProjectAttribution::dominant({m(3, 0, FocusState::background)}, of), "C");
  EXPECT_EQ(ProjectAttribution::dominant({m(9, 50, FocusState::live)}, of), std::nullopt);

  std::map<std::int64_t, std::string> folders{{1, "/code/app"}, {2, "/code/app/ui"}, {3, "/code/apple"}};
  auto folderOf = [&](std::int64_t id) -> std::optional<std::string> {
    auto it = folders.find(id);
    return it == folders.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto kept = ProjectBackfill::sweep("/code/app/", "project:p", {1, 2, 3, 4}, folderOf);
  EXPECT_EQ(kept, (std::vector<std::pair<std::int64_t, std::string>>{{1, "project:p"}, {2, "project:p"}}));

  EXPECT_EQ(MarkedFolder::project("/x/Src", "Src", true), std::nullopt);
  EXPECT_EQ(MarkedFolder::project("/x/widgets", "widgets", true), "project:path:/x/widgets");
  EXPECT_EQ(MarkedFolder::project("/x/widgets", "widgets", false), std::nullopt);
}
