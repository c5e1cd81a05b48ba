#include <gtest/gtest.h>

#include "QuorvanEngine/Refs/RefStamp.h"
#include "QuorvanEngine/Refs/SiteKind.h"
#include "QuorvanEngine/Refs/Tickets.h"

using namespace quorvan::engine;

TEST(RepoTickets, ForgeAddresses) {
  struct Case {
    const char* url;
    std::optional<RepoLink> link;
  };
  const Case cases[] = {
      {"https://github.com/O/R/issues/12", RepoLink::ticket("github.com/O/R#12", "github.com/O/R")},
      {"https://GitHub.com/O/R/pull/7/files", RepoLink::pullRequest("github.com/O/R#7", "github.com/O/R")},
      {"https://github.com/O/R/issues/12a", std::nullopt},
      {"https://github.com/O/R/issues", std::nullopt},
      {"https://github.com/O/R/discussions/3", std::nullopt},
      {"https://www.github.com/O/R/issues/1", std::nullopt},
      {"https://gitlab.com/G/sub/R/-/merge_requests/5",
       RepoLink::pullRequest("gitlab.com/G/sub/R#5", "gitlab.com/G/sub/R")},
      {"https://gitlab.com/G/R/-/issues/9#note_1", RepoLink::ticket("gitlab.com/G/R#9", "gitlab.com/G/R")},
      {"https://gitlab.com/R/-/issues/5", std::nullopt},
      {"https://gitlab.com/G/R/-/issues", std::nullopt},
      {"https://bitbucket.org/O/R/pull-requests/9", RepoLink::pullRequest("bitbucket.org/O/R#9", "bitbucket.org/O/R")},
      {"https://bitbucket.org/O/R/pull/9", std::nullopt},
      {"https://example.com/O/R/issues/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RepoTicket::from(c.url), c.link) << c.url;
}

TEST(SpokenTickets, CodesRegistryAndTrackers) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case codes[] = {{" abc-123\t", "ABC-123"}, {"ab1-22", "AB1-22"}, {"abc--12", "ABC-12"}, {"-abc-12-", "ABC-12"},
                        {"1ab-22", std::nullopt},  {"ab-12x", std::nullopt}, {"ab", std::nullopt},  {"ab-", std::nullopt},
                        {"a-b-1", std::nullopt},   {"ñu-4", "ÑU-4"},      {"abc-12\n", std::nullopt}};
  for (const auto& c : codes) EXPECT_EQ(SpokenTicket::tidyCode(c.in), c.out) << c.in;

  TicketRegistry reg;
  EXPECT_EQ(SpokenTicket::fromTrackerURL("https://Team.atlassian.net/browse/abc-42", reg), "ticket:team.atlassian.net:ABC-42");
  EXPECT_EQ(SpokenTicket::fromText("abc-7", reg), "ticket:team.atlassian.net:ABC-7");
  EXPECT_EQ(SpokenTicket::fromTrackerURL("https://team.atlassian.net/jira/browse/ABC-1", reg), std::nullopt);
  EXPECT_EQ(SpokenTicket::fromTrackerURL("https://atlassian.net/browse/ABC-1", reg), std::nullopt);
  SpokenTicket::fromTrackerURL("https://other.atlassian.net/browse/ABC-1", reg);
  EXPECT_EQ(SpokenTicket::fromText("abc-7", reg), std::nullopt);  // ambiguous now
  reg.wipe();
  EXPECT_EQ(reg.site("ABC"), std::nullopt);
}

TEST(TicketResolution, EntitiesBackfillAndClosingWords) {
  TicketRegistry reg;
  EXPECT_EQ(TicketResolver::fromURL("https://github.com/O/R/pull/3", reg, {}, {}, {}, {}), std::nullopt);
  EXPECT_EQ(TicketResolver::fromURL("https://www.github.com/O/R/issues/3?utm_source=x", reg, {}, {}, {}, {}),
            (TicketEntity{"github.com/O/R#3", "project:github.com/O/R", "company:github:O"}));
  EXPECT_EQ(TicketResolver::fromURL("https://team.atlassian.net/browse/abc-1", reg, {{"atlassian.net", "atlassian"}}, {},
                                    {}, {}),
            (TicketEntity{"ticket:team.atlassian.net:ABC-1", std::nullopt, "company:atlassian:team"}));

  std::map<std::int64_t, std::string> texts{{1, "see ABC-1, abc-1 and XYZ-2; (ABC-3)"}, {2, "ABC-1 again"}};
  auto textOf = [&](std::int64_t id) -> std::optional<std::string> {
    auto it = texts.find(id);
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto found = TicketBackfill::sweep("abc", "S", {1, 3, 2}, textOf);
  EXPECT_EQ(found, (std::vector<TicketBackfill::Found>{{1, "ticket:S:ABC-1"}, {1, "ticket:S:ABC-3"}, {2, "ticket:S:ABC-1"}}));

  EXPECT_EQ(CloseLink::tickets("Fixes #12 and closes ABC-3. Resolves: abc-3"), (std::vector<std::string>{"#12", "ABC-3"}));
  EXPECT_TRUE(CloseLink::tickets("fixes # and closes #1a then fixes").empty());
  EXPECT_EQ(CloseLink::tickets("(Closes) `ABC-9`,\nfixed\r\n#4 fix\n#5"), (std::vector<std::string>{"ABC-9", "#5"}));
}

TEST(SiteKinds, LabelsAndFriendlyNames) {
  struct Case {
    const char* url;
    SiteLabel label;
    std::optional<std::string> friendlyName;
  };
  const Case cases[] = {
      {"https://github.com/O/R/issues/4", SiteLabel::ticket("github.com/O/R#4"), "github.com/O/R#4"},
      {"https://github.com/O/R/pull/9", SiteLabel::artifact("artifact:github.com/O/R#9"), "github"},
      {"https://s.atlassian.net/browse/ABC-12", SiteLabel::ticket("ticket:s.atlassian.net:ABC-12"), "ABC-12"},
      {"https://docs.google.com/document/d/xyz/edit",
       SiteLabel::artifact("artifact:https://docs.google.com/document/d/xyz/edit"), "google"},
      {"https://docs.google.com/forms/d/xyz", SiteLabel::unrecognised(), "google"},
      {"https://www.figma.com/design/abc/x", SiteLabel::artifact("artifact:https://figma.com/design/abc/x"), "figma"},
      {"https://figma.com/proto/abc", SiteLabel::unrecognised(), "figma"},
      {"https://github.com/O/R", SiteLabel::project("project:github.com/O/R"), "github.com/O/R"},
      {"https://gitlab.com/O/R", SiteLabel::unrecognised(), "gitlab"},
      {"ftp://host/x", SiteLabel::unrecognised(), std::nullopt},
  };
  for (const auto& c : cases) {
    TicketRegistry reg;
    EXPECT_EQ(SiteKind::label(c.url, reg), c.label) << c.url;
    TicketRegistry reg2;
    EXPECT_EQ(SiteKind::friendly(c.url, reg2), c.friendlyName) << c.url;
  }
  const std::pair<const char*, const char*> names[] = {
      {"https://news.site.co.uk/x", "site"}, {"https://a.example-shop.com", "example-shop"}, {"https://shop.io", "shop"},
      {"https://a.b.dev", "b"},             {"http://192.168.1.10:8080/", "192.168.1.10"}, {"http://localhost:3000", "localhost"}};
  for (const auto& [url, name] : names) EXPECT_EQ(SiteKind::siteName(url), name) << url;
}

TEST(RefStamps, FoldersFilesAndPages) {
  EXPECT_EQ(RefStamp::relativePath("/r/a/b.c", "/r"), "a/b.c");
  EXPECT_EQ(RefStamp::relativePath("/r/a/b.c", "/r/"), "a/b.c");
  EXPECT_EQ(RefStamp::relativePath("/r", "/r/"), "");
  EXPECT_EQ(RefStamp::relativePath("/rx/a", "/r"), "/rx/a");
  RepoIdentity repo{{"host", "org", "repo", "org/repo"}, "9f1c", "/r", "main"};
  EXPECT_EQ(RefStamp::folder(repo), (std::vector<std::string>{"project:host/org/repo", "firstcommit:9f1c"}));
  EXPECT_EQ(RefStamp::file(repo, "/r/src/x.c"), Sub::file("host/org/repo", "src/x.c"));

  using V = std::vector<std::string>;
  EXPECT_EQ(MomentRefs::fromURL("https://github.com/O/R/issues/4"), (V{"ticket:github.com/O/R#4", "project:github.com/O/R"}));
  EXPECT_EQ(MomentRefs::fromURL("https://github.com/O/R/pull/5"), (V{"artifact:github.com/O/R#5", "project:github.com/O/R"}));
  EXPECT_EQ(MomentRefs::fromURL("https://github.com/O/R"), (V{"project:github.com/O/R"}));
  EXPECT_EQ(MomentRefs::fromURL("https://gitlab.com/G/R/-/issues/2"), (V{"ticket:gitlab.com/G/R#2", "project:gitlab.com/G/R"}));
  EXPECT_EQ(MomentRefs::fromURL("https://gitlab.com/G/R"), V{});
  EXPECT_EQ(MomentRefs::fromURL("https://example.com/a/b"), V{});
  EXPECT_EQ(MomentRefs::fromURL(std::nullopt), V{});
}
