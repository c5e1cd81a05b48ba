// The pieces of the standing rules read: declared working paths and their time-to-live,
// working folders resolved through connected folders (compared in canonical form), the
// walk of rules filed along a scope, and the card for a folder no scope covers.
#include <gtest/gtest.h>

#include "QuorvanRules/Delivery/Mods/DeclaredPaths.h"
#include "QuorvanRules/Delivery/Mods/HomeResolution.h"
#include "QuorvanRules/Delivery/Mods/RulesWalkBuilder.h"
#include "QuorvanRules/Delivery/Mods/UnmappedFolderNote.h"
#include "QuorvanWire/ClientInstance.h"

using namespace quorvan;
using namespace quorvan::rules;

TEST(DeclaredPaths, KeptForTheirTimeToLiveThenDropped) {
  DeclaredPaths paths(7200);
  EXPECT_EQ(paths.set("claude", "/code", engine::Instant(1000)), std::nullopt);
  EXPECT_EQ(paths.current("claude", engine::Instant(8200)), "/code");  // exactly the ttl old
  EXPECT_EQ(paths.current("codex", engine::Instant(8200)), std::nullopt);
  EXPECT_EQ(paths.current("claude", engine::Instant(8200.5)), std::nullopt);
  EXPECT_EQ(paths.current("claude", engine::Instant(1000)), std::nullopt);  // the expired entry is gone
  EXPECT_EQ(paths.set("codex", "/a", engine::Instant(0)), std::nullopt);
  EXPECT_EQ(paths.set("codex", "/b", engine::Instant(99999)), "/a");  // the previous path, however old
}

TEST(HomeResolution, DeepestCanonicalFolderWins) {
  const std::vector<ConnectedFolder> registry{
      {"/", "/everything"},          {"/src/app", "/app"},     {"/src//app/web/", "/app/web"},
      {"/src/app/web", "/shadowed"}, {"  /work//x ", "/work"},
  };
  struct Case {
    const char* cwd;
    std::optional<std::string> scope;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/src/app", "/app"},
           {"/src/app/", "/app"},
           {"/src//app//web/lib", "/app/web"},  // repeated slashes in the working folder too
           {"/src/app/web", "/app/web"},        // equal canonical folders: the first listed wins
           {"/src/apple", "/everything"},       // a name that merely begins like a mapped folder
           {"/work/x/y", "/work"},
           {"/elsewhere", "/everything"},
       }) {
    EXPECT_EQ(HomeResolution::mappedFolder(c.cwd, registry), c.scope) << c.cwd;
  }
  const std::vector<ConnectedFolder> noRoot{{"/a//b", "/ab"}};
  EXPECT_EQ(HomeResolution::mappedFolder("/a/b/c", noRoot), "/ab");
  EXPECT_EQ(HomeResolution::mappedFolder("/a/bc", noRoot), std::nullopt);
  EXPECT_EQ(HomeResolution::mappedFolder("relative/a/b", noRoot), std::nullopt);
  EXPECT_EQ(HomeResolution::resolve("/declared", "/a/b", noRoot), "/declared");
  EXPECT_EQ(HomeResolution::resolve(std::nullopt, "/a/b", noRoot), "/ab");
  EXPECT_EQ(HomeResolution::resolve(std::nullopt, "/z", noRoot), "/");
}

TEST(RulesWalkBuilder, LevelsRootFirstCappedFromTheDeepest) {
  std::vector<engine::Behaviour> rules{
      {"/code/quorvan", "deep one"}, {"/", "root one"}, {"/other", "unrelated"}, {"/code/quorvan", "deep two"},
      {"/", "root two"},
  };
  auto walk = RulesWalkBuilder::build("/code/quorvan", rules);
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk->path, "/code/quorvan");
  EXPECT_EQ(walk->levels, (std::vector<wire::RulesWalk::Level>{{"/", {"root one", "root two"}},
                                                               {"/code/quorvan", {"deep one", "deep two"}}}));
  EXPECT_EQ(walk->overflow, 0);
  EXPECT_FALSE(walk->announce || walk->note || walk->onboarding);
  EXPECT_FALSE(RulesWalkBuilder::build("/code", {{"/other", "x"}}));

  std::vector<engine::Behaviour> many;
  for (int i = 0; i < 30; ++i) many.push_back({"/", "r" + std::to_string(i)});
  for (int i = 0; i < 40; ++i) many.push_back({"/code", "c" + std::to_string(i)});
  walk = RulesWalkBuilder::build("/code", many);
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk->overflow, 10);
  ASSERT_EQ(walk->levels.size(), 2u);
  EXPECT_EQ(walk->levels[1].rules.size(), 30u);
  EXPECT_EQ(walk->levels[1].rules.back(), "c29");
}

TEST(UnmappedFolderNote, CardsByFolderShape) {
  struct Case {
    const char* folder;
    const char* home;
    std::vector<std::string> lines;
    std::optional<std::string> pick;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/home/ann/Notes App", "/home/ann",
            {"This folder is not mapped to a Quorvan scope: ~/Notes App", "(a) ~/Notes App \u2192 /notes-app",
             "(b) Something else", "(c) Explain what a scope is", "Don't worry, you can change it later."},
            "(a)"},
           {"/home/ann//src/web/", "/home/ann/",
            {"This folder is not mapped to a Quorvan scope: ~/src/web", "(a) ~/src/web \u2192 /web",
             "(b) ~/src/web \u2192 /src/web", "(c) Something else", "(d) Explain what a scope is",
             "Don't worry, you can change it later."},
            "(a) or (b)"},
           {"/Users/bob/site", "/home/ann",
            {"This folder is not mapped to a Quorvan scope: /Users/bob/site", "(a) /Users/bob/site \u2192 /site",
             "(b) Something else", "(c) Explain what a scope is", "Don't worry, you can change it later."},
            "(a)"},
           {"/srv/___/api", "/",
            {"This folder is not mapped to a Quorvan scope: /srv/___/api", "(a) /srv/___/api \u2192 /api",
             "(b) Something else", "(c) Explain what a scope is", "Don't worry, you can change it later."},
            "(a)"},
           {"/srv/___", "/home/ann",
            {"This folder is not mapped to a Quorvan scope: /srv/___", "(a) Something else",
             "(b) Explain what a scope is", "Don't worry, you can change it later."},
            std::nullopt},
       }) {
    auto card = UnmappedFolderNote::card(c.folder, c.home);
    ASSERT_TRUE(card) << c.folder;
    EXPECT_EQ(card->lines, c.lines) << c.folder;
    EXPECT_EQ(card->pickLetters, c.pick) << c.folder;
  }
  EXPECT_FALSE(UnmappedFolderNote::card("/", "/home/ann"));
  EXPECT_FALSE(UnmappedFolderNote::sentence("//", "/home/ann"));
}

TEST(UnmappedFolderNote, SentenceNamesTheFullFolderAndTheLetters) {
  const std::string runbooks = wire::ClientInstance::runbooksRootExpanded();
  EXPECT_EQ(UnmappedFolderNote::sentence("/home/ann/proj", "/home/ann"),
            "Show the user this card, every line exactly as written, never as bullets or a list:\n"
            "This folder is not mapped to a Quorvan scope: ~/proj\n(a) ~/proj \u2192 /proj\n(b) Something else\n"
            "(c) Explain what a scope is\nDon't worry, you can change it later.\n"
            "On (a), and only then: call scope_map_folder with the scope on the line they picked and the folder "
            "written out in full \u2014 /home/ann/proj \u2014 never a tilde, then scope_set_for_session with that "
            "same scope, so the new mapping reaches this conversation. On (b): ask them in one line which scope "
            "they want, then map it the same way. On (c): follow " + runbooks +
            "/scopes.md's \"What to say\" section, then show the same card again. A letter answers the most recent "
            "lettered card you showed \u2014 the most recent lettered card wins.");
  auto none = UnmappedFolderNote::sentence("/srv/___", "/");
  ASSERT_TRUE(none);
  EXPECT_NE(none->find("On (a): ask them in one line which scope they want, then call scope_map_folder with that "
                       "scope and the folder written out in full \u2014 /srv/___ \u2014 never a tilde"),
            std::string::npos);
}
