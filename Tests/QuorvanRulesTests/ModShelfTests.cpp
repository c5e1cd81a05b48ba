// The shipped mod library, the install door, the default mods seeded once per store,
// the mod board, and the boot seeds (capture rules, self names).
#include <filesystem>
#include <stdexcept>
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanRules/Runtime/BootSeeds.h"
#include "QuorvanRules/Runtime/ModShelf.h"

namespace quorvan::rules {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

std::string stamped(const std::string& slug, const std::string& path, const std::string& body) {
  return "<!-- " + slug + " \xC2\xB7 " + path + "   \xC2\xB7rev 1\xC2\xB7 -->\n" + body;
}

void shipMod(const fs::path& lib, const std::string& slug, int behaviors) {
  fs::create_directories(lib / slug / "behaviors");
  writeFile(lib / slug / "data.md", stamped(slug, "data.md", "hint: h\n\nData.\n"));
  for (int i = 0; i < behaviors; ++i) {
    const auto name = "b" + std::to_string(i);
    writeFile(lib / slug / "behaviors" / (name + ".md"),
              stamped(slug, "behaviors/" + name + ".md", "trigger: cron 0 9 * * *\ntools: search\n\nDo.\n"));
  }
}

TEST(ModLibrary, ReadsTheShelfOrNamesTheFirstFault) {
  TempDir dir;
  const auto lib = dir / "ModLibrary";
  fs::create_directories(lib);
  EXPECT_TRUE(std::get<std::vector<ModLibrary::ShippedMod>>(ModLibrary::mods(lib.string())).empty());
  shipMod(lib, "tasks", 2);
  shipMod(lib, "alpha", 0);
  writeFile(lib / "README.txt", "a plain file at the top is ignored");
  writeFile(lib / "tasks" / ".hidden", "ignored");
  auto shelf = std::get<std::vector<ModLibrary::ShippedMod>>(ModLibrary::mods(lib.string()));
  ASSERT_EQ(shelf.size(), 2u);
  EXPECT_EQ(shelf[0].slug, "alpha");
  ASSERT_EQ(shelf[1].files.size(), 3u);
  EXPECT_EQ(shelf[1].files[0].path, "data.md");
  EXPECT_EQ(shelf[1].files[0].text, "hint: h\n\nData.\n");
  EXPECT_EQ(shelf[1].files[1].behavior, "b0");

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  };
  const Case cases[] = {
      {"stray file", [&] { writeFile(lib / "tasks" / "README.md", stamped("tasks", "README.md", "x\n")); },
       "the shipped mod 'tasks' is damaged in this build \xE2\x80\x94 README.md: not a compiled mod file"},
      {"no stamp", [&] { writeFile(lib / "tasks" / "data.md", "plain\n"); },
       "the shipped mod 'tasks' is damaged in this build \xE2\x80\x94 data.md: its first line carries no"},
      {"no final newline", [&] { writeFile(lib / "tasks" / "data.md", stamped("tasks", "data.md", "x")); },
       "the shipped mod 'tasks' is damaged in this build \xE2\x80\x94 data.md: it does not end with a newline"},
      {"capital folder", [&] { shipMod(lib, "Tasks2", 0); }, "the shipped mod 'Tasks2' is damaged"},
      {"no data.md", [&] { fs::remove(lib / "alpha" / "data.md"); },
       "the shipped mod 'alpha' is damaged in this build \xE2\x80\x94 data.md: the shipped mod carries no data.md"},
  };
  for (const auto& c : cases) {
    TempDir copy;
    fs::copy(lib, copy / "ModLibrary", fs::copy_options::recursive);
    const auto saved = lib.string();
    c.damage();
    auto result = ModLibrary::mods(lib.string());
    ASSERT_TRUE(std::holds_alternative<ModLibrary::Fault>(result)) << c.name;
    EXPECT_EQ(std::get<ModLibrary::Fault>(result).message().rfind(c.message, 0), 0u)
        << c.name << ": " << std::get<ModLibrary::Fault>(result).message();
    fs::remove_all(lib);
    fs::copy(copy / "ModLibrary", lib, fs::copy_options::recursive);
  }
  EXPECT_EQ(std::get<ModLibrary::Fault>(ModLibrary::mods((dir / "missing").string())).message(),
            "the mod library isn't installed in this build");
}

TEST(ModLibrary, TheBuildShipsTheTasksMod) {
  const auto lib = fs::path(QUORVAN_SOURCE_DIR) / "share/quorvan/Quorvan_QuorvanEngine.bundle/ModLibrary";
  auto shelf = ModLibrary::mods(lib.string());
  ASSERT_TRUE(std::holds_alternative<std::vector<ModLibrary::ShippedMod>>(shelf))
      << std::get<ModLibrary::Fault>(shelf).message();
  const auto& mods = std::get<std::vector<ModLibrary::ShippedMod>>(shelf);
  ASSERT_FALSE(mods.empty());
  EXPECT_EQ(mods[0].slug, "tasks");
}

TEST(ModInstallDoor, InstallsOnceAndNeverOverwrites) {
  TempDir dir;
  const auto lib = dir / "ModLibrary";
  shipMod(lib, "tasks", 2);
  auto repo = std::make_shared<engine::InMemoryNotesStore>();
  auto shelf = [lib] { return ModLibrary::mods(lib.string()); };
  ModInstallDoor door(repo, shelf);
  auto r = door.install("  Tasks ", "", engine::Instant(100));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("3 memories"), std::string::npos);
  auto notes = repo->notesByKind("mod", std::nullopt);
  ASSERT_EQ(notes.size(), 3u);
  for (const auto& n : notes) {
    EXPECT_EQ(n.writer, "unknown");
    EXPECT_EQ(n.path, "/");
    EXPECT_EQ(*n.filters.at("mod").stringValue(), "tasks");
  }
  r = door.install("tasks", "me", engine::Instant(200));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("the tasks mod is already installed at / (m:", 0), 0u) << r.text;
  EXPECT_EQ(repo->notesByKind("mod", std::nullopt).size(), 3u);
  r = door.install(std::string(200, 'z'), "me", engine::Instant(200));
  EXPECT_EQ(r.text, "there is no mod called \"" + std::string(80, 'z') +
                        "\" in Quorvan's mod library \xE2\x80\x94 it holds: tasks");
}

TEST(ModSeed, DefaultsInstallOnceAndADeletionIsRespected) {
  TempDir dir;
  const auto lib = dir / "ModLibrary";
  shipMod(lib, "tasks", 1);
  auto shelf = [lib] { return ModLibrary::mods(lib.string()); };
  engine::InMemoryDataStore settings;
  auto repo = std::make_shared<engine::InMemoryNotesStore>();
  ModSeed::seedOnce(settings, repo, engine::Instant(1), shelf);
  auto notes = repo->notesByKind("mod", std::nullopt);
  ASSERT_EQ(notes.size(), 2u);
  for (const auto& n : notes) repo->remove(n.id);  // the user deletes the mod
  ModSeed::seedOnce(settings, repo, engine::Instant(2), shelf);  // the next start
  EXPECT_TRUE(repo->notesByKind("mod", std::nullopt).empty());
}

TEST(ModBoard, CarriesLaneStatesOnlyForWakeBehaviorsAndTheRuns) {
  ModBehavior wake, chat;
  wake.name = "digest";
  wake.trigger = std::get<ModTrigger>(ModTrigger::parse("cron 0 9 * * *"));
  wake.tools = {"search"};
  chat.name = "chat";
  chat.trigger = std::get<ModTrigger>(ModTrigger::parse("in-conversation"));
  const ModInstallation mod{InstalledMod("standup", "/", "d", {chat, wake}, "h", ModRouting{}, ""), 4};
  ModRunRow run;
  run.mod = "standup";
  run.behavior = "digest";
  run.outcome = "timedOut";
  run.startedAt = engine::Instant(10);
  run.firedBy = "trigger";
  auto b = ModBoard::board({mod}, {}, {run}, [](const ModLaneID&) { return ModLaneState::holding; });
  ASSERT_EQ(b.mods.size(), 1u);
  EXPECT_EQ(b.mods[0].files, (std::vector<std::string>{"data.md", "behaviors/chat.md", "behaviors/digest.md"}));
  const auto& behaviors = b.mods[0].behaviors;
  ASSERT_EQ(behaviors.size(), 2u);
  for (const auto& e : behaviors) {
    EXPECT_EQ(e.laneState.has_value(), e.wake);
    EXPECT_EQ(e.tools.has_value(), e.wake);
  }
  ASSERT_EQ(b.runs.size(), 1u);
  EXPECT_EQ(b.runs[0].outcome, "timedOut");
  EXPECT_EQ(ModBoard::board({mod}, {}, {}, nullptr).mods[0].behaviors[1].laneState, std::nullopt);
}

TEST(BootSeeds, CaptureRulesOnceAndOnlyInstalledApps) {
  engine::InMemoryDataStore store;
  RuleSeed::seedOnce(store, [](const std::string& id) { return id == "org.keepassxc.KeePassXC" || id == "vlc"; });
  auto rules = store.rules();
  std::set<std::string> ids;
  for (const auto& r : rules) ids.insert(r.id);
  EXPECT_EQ(rules.size(), 8u);  // six sites, two installed apps
  EXPECT_TRUE(ids.count("shipped-never-app-01-org.keepassxc.KeePassXC"));
  EXPECT_TRUE(ids.count("shipped-usage-app-01-vlc"));
  EXPECT_TRUE(ids.count("shipped-never-site-02-bankofamerica.com"));
  store.removeRule("shipped-usage-app-01-vlc");
  RuleSeed::seedOnce(store, [](const std::string&) { return true; });
  EXPECT_EQ(store.rules().size(), 7u);

  TempDir dir;
  fs::create_directories(dir / "share" / "applications");
  writeFile(dir / "share" / "applications" / "keepassxc.desktop", "[Desktop Entry]\n");
  EXPECT_TRUE(RuleSeed::desktopAppInstalled("org.keepassxc.KeePassXC", {(dir / "share").string()}));
  EXPECT_FALSE(RuleSeed::desktopAppInstalled("bitwarden", {(dir / "share").string()}));
}

// A store that refuses the rules, or drops them without a word, is never said seeded:
// health names the lane, and the next boot writes them; one that keeps them is marked.
TEST(BootSeeds, ASeedThatCouldNotWriteEveryRuleIsNamedAndTriedAgain) {
  struct Refusing final : engine::InMemoryDataStore {
    enum class Mode { keep, throwing, dropping } mode = Mode::keep;
    void putRule(const engine::RuleRow& r) override {
      if (mode == Mode::throwing) throw std::runtime_error("attempt to write a readonly database");
      if (mode == Mode::dropping) return;
      InMemoryDataStore::putRule(r);
    }
  };
  struct Case {
    const char* name;
    Refusing::Mode mode;
    const char* named;  // what the failing lane says; none when seeded
  };
  const Case cases[] = {
      {"every rule kept", Refusing::Mode::keep, nullptr},
      {"every write refused", Refusing::Mode::throwing,
       "seeding the shipped rules (6 of 6 shipped rules were not written (youtube.com, netflix.com, twitch.tv, …): "
       "attempt to write a readonly database"},
      {"every write dropped", Refusing::Mode::dropping, "6 of 6 shipped rules were not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::StoreLanes::reset();
    Refusing store;
    store.mode = c.mode;
    RuleSeed::seedOnce(store, [](const std::string&) { return false; });
    const auto failing = engine::StoreLanes::failing();
    if (c.named) {
      ASSERT_TRUE(failing);
      EXPECT_NE(failing->find(c.named), std::string::npos) << *failing;
      EXPECT_EQ(store.setting(std::string(RuleSeed::marker)), std::nullopt);
      // The next boot over a store that takes them writes them, and health stands again.
      store.mode = Refusing::Mode::keep;
      RuleSeed::seedOnce(store, [](const std::string&) { return false; });
    }
    EXPECT_EQ(engine::StoreLanes::failing(), std::nullopt);
    EXPECT_EQ(store.rules().size(), 6u);
    EXPECT_EQ(store.setting(std::string(RuleSeed::marker)), "true");
  }
  engine::StoreLanes::reset();
}

TEST(BootSeeds, SelfNameFromTheAccountFillsOnlyAnEmptyList) {
  EXPECT_EQ(SelfNameSeed::gecosFullName("Ada Lovelace,Room 1,,"), "Ada Lovelace");
  EXPECT_EQ(SelfNameSeed::gecosFullName(",,,"), "");
  engine::InMemoryDataStore store;
  SelfNameSeed::seedOnce(store, [] { return std::string(""); });
  EXPECT_TRUE(store.selfNames().empty());
  SelfNameSeed::seedOnce(store, [] { return std::string("Ada Lovelace"); });
  EXPECT_EQ(store.selfNames(), (std::vector<std::string>{"Ada Lovelace"}));
  SelfNameSeed::seedOnce(store, [] { return std::string("Someone Else"); });
  EXPECT_EQ(store.selfNames(), (std::vector<std::string>{"Ada Lovelace"}));
}

}  // namespace
}  // namespace quorvan::rules
