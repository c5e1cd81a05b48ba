// The compiled file store's containment, the rules and mods compilers, and the compile
// pass over real folders: idempotence, rev raises, pruning, cards and hostile names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanRules/Delivery/CompiledFileStore.h"
#include "QuorvanRules/Delivery/CompiledStamp.h"
#include "QuorvanRules/Delivery/RulesCompilePass.h"
#include "QuorvanRules/Delivery/Mods/ModBoardBox.h"
#include "QuorvanRules/Delivery/Mods/ModReadPaths.h"

using namespace quorvan;
using namespace quorvan::rules;
namespace fs = std::filesystem;

namespace {

engine::Note note(std::int64_t id, std::string kind, std::string path, std::string text, engine::NoteFilters filters = {}) {
  engine::Note n;
  n.id = id;
  n.kind = std::move(kind);
  n.path = std::move(path);
  n.text = std::move(text);
  n.filters = std::move(filters);
  return n;
}
engine::FilterValue s(std::string v) { return engine::FilterValue::string(std::move(v)); }
engine::FilterValue num(double v) { return engine::FilterValue::number(v); }

engine::Note modNote(std::int64_t id, std::string slug, std::string file, std::string text, std::string path = "/",
                     std::optional<std::string> name = std::nullopt) {
  engine::NoteFilters f{{"mod", s(std::move(slug))}, {"file", s(std::move(file))}};
  if (name) f["name"] = s(*name);
  return note(id, "mod", std::move(path), std::move(text), f);
}

// Every regular file under a folder with its modification time, to prove a pass wrote nothing.
std::map<std::string, fs::file_time_type> census(const fs::path& root) {
  std::map<std::string, fs::file_time_type> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e.last_write_time();
  return out;
}

struct Rig {
  quorvan::testing::TempDir tmp;
  fs::path dot = tmp / ".quorvan";
  std::shared_ptr<FixtureRulesSource> source = std::make_shared<FixtureRulesSource>();
  std::shared_ptr<FixtureRulesRevSeam> rev;
  std::shared_ptr<DiskCompiledFileStore> rulesStore, cardsStore, modsStore;
  std::vector<RejectedMod> lastRejected;
  ModHarnessAvailability availability{{"claude"}, {"claude", "codex"}};
  std::unique_ptr<RulesCompilePass> pass;

  explicit Rig(bool landing = true) : rev(std::make_shared<FixtureRulesRevSeam>(landing)) {
    const auto anchor = tmp.path().string();
    rulesStore = std::make_shared<DiskCompiledFileStore>((dot / "rules").string(), anchor);
    cardsStore = std::make_shared<DiskCompiledFileStore>((dot / "cards").string(), anchor);
    modsStore = std::make_shared<DiskCompiledFileStore>((dot / "mods").string(), anchor);
    RulesCompilePass::Options o;
    o.source = source;
    o.rulesFiles = rulesStore;
    o.cardFiles = cardsStore;
    o.rulesRoot = (dot / "rules").string();
    o.revSeam = rev;
    o.modsLane = RulesCompilePass::ModsLane{source, modsStore, (dot / "mods").string(),
                                            [this](const auto&, const auto& rejected) { lastRejected = rejected; },
                                            [this] { return availability; }};
    pass = std::make_unique<RulesCompilePass>(std::move(o));
  }
};

std::vector<engine::Note> workspace() {
  return {
      note(1, "rules-file", "/code", "read this when writing code", {{"name", s("style")}, {"rev", num(3)}}),
      note(2, "rule", "/code", "use tabs", {{"rules-file", s("style")}}),
      note(3, "rule", "/code", "no <b>bold</b>\nclaims"),
      note(4, "rule", "/", "answer in English"),
      modNote(10, "digest", "data", "hint: when the user asks for a digest\n\nSummarise the day."),
      modNote(11, "digest", "behavior", "trigger: cron 0 18 * * 1-5\ntools: memory_search\n\nWrite it.", "/", "evening"),
      modNote(12, "digest", "behavior", "trigger: in-conversation\n\nAnswer.", "/", "chat"),
  };
}

}  // namespace

TEST(CompiledFileStore, WritesListsAndPrunesInsideItsRoot) {
  quorvan::testing::TempDir tmp;
  DiskCompiledFileStore store((tmp / "root").string());
  store.write("a/b/c.md", "one");
  for (auto p : {"root", "root/a", "root/a/b"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp / p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  store.write("x.md", "first");
  store.write("x.md", "second");
  EXPECT_EQ(store.read("x.md"), "second");
  quorvan::testing::writeFile(tmp / "root/notes.txt", "t");
  quorvan::testing::writeFile(tmp / "root/.hidden.md", "h");
  quorvan::testing::writeFile(tmp / "root/runs/r.json", "{}");
  EXPECT_EQ(store.list(), (std::vector<std::string>{".hidden.md", "a/b/c.md", "x.md"}));
  EXPECT_FALSE(store.read("missing.md"));
  EXPECT_FALSE(store.read("a"));
  EXPECT_NO_THROW(store.remove("notes.txt"));
  EXPECT_TRUE(fs::exists(tmp / "root/notes.txt"));
  EXPECT_THROW(store.remove("missing.md"), Error);
  store.remove("a/b/c.md");
  EXPECT_FALSE(fs::exists(tmp / "root/a"));
  EXPECT_TRUE(fs::exists(tmp / "root"));
  ::chmod((tmp / "root").c_str(), 0755);
  store.tightenRootAtBoot();
  struct stat st {};
  ::stat((tmp / "root").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CompiledFileStore, NoPathOrPlantedLinkReachesOutsideTheRoot) {
  quorvan::testing::TempDir tmp;
  fs::create_directories(tmp / "home/.quorvan");
  fs::create_directories(tmp / "outside");
  quorvan::testing::writeFile(tmp / "outside/secret.md", "keep");
  DiskCompiledFileStore store((tmp / "home/.quorvan/rules").string(), (tmp / "home").string());
  for (auto hostile : {"../outside/x.md", "../../outside/x.md", "a/../../x.md", "./x.md", "..", "/../x.md"}) {
    EXPECT_THROW(store.write(hostile, "evil"), CompiledPathRefused) << hostile;
    EXPECT_FALSE(store.read(hostile)) << hostile;
    EXPECT_NO_THROW(store.remove(hostile)) << hostile;
  }
  // An absolute-looking path stays inside: its leading "/" is only a separator.
  store.write("/etc/x.md", "inside");
  EXPECT_TRUE(fs::exists(tmp / "home/.quorvan/rules/etc/x.md"));

  // A link planted inside the tree, to a folder or to a file outside, is never followed.
  fs::create_directory_symlink(tmp / "outside", tmp / "home/.quorvan/rules/code");
  fs::create_symlink(tmp / "outside/secret.md", tmp / "home/.quorvan/rules/secret.md");
  EXPECT_THROW(store.write("code/style.md", "evil"), CompiledPathRefused);
  EXPECT_FALSE(store.read("code/../secret.md"));
  EXPECT_FALSE(store.read("secret.md"));
  EXPECT_THROW(store.remove("code/secret.md"), CompiledPathRefused);
  store.write("secret.md", "replaced link");  // replaces the link itself
  EXPECT_EQ(quorvan::testing::readFile(tmp / "outside/secret.md"), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp / "home/.quorvan/rules/secret.md"));
  EXPECT_EQ(store.list(), (std::vector<std::string>{"etc/x.md", "secret.md"}));

  // The root itself swapped for a link (planted in ~/.quorvan) leads nowhere either.
  fs::create_directory_symlink(tmp / "outside", tmp / "home/.quorvan/cards");
  DiskCompiledFileStore cards((tmp / "home/.quorvan/cards").string(), (tmp / "home").string());
  EXPECT_THROW(cards.write("card.md", "evil"), CompiledPathRefused);
  EXPECT_FALSE(cards.read("secret.md"));
  EXPECT_TRUE(cards.list().empty());
  std::vector<std::string> outside;
  for (auto& e : fs::directory_iterator(tmp / "outside")) outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, (std::vector<std::string>{"secret.md"}));
  EXPECT_EQ(quorvan::testing::readFile(tmp / "outside/secret.md"), "keep");
}

// A watched store keeps its look at the folder between passes and catches up on what
// changed outside it; after each outside change it must answer a pass exactly as a store
// that walks the whole folder every pass does, without walking again itself (except when
// the root is replaced, which the watches cannot follow).
TEST(CompiledFileStore, WatchedFoldersAnswerAsAFreshWalkAfterOutsideChanges) {
  quorvan::testing::TempDir tmp;
  const auto root = tmp / "home/.quorvan/rules";
  fs::create_directories(tmp / "outside/moved");
  quorvan::testing::writeFile(tmp / "outside/moved/in.md", "moved in");
  quorvan::testing::writeFile(tmp / "outside/secret.md", "keep");
  DiskCompiledFileStore watched(root.string(), (tmp / "home").string());
  watched.write("a/one.md", "one");
  watched.write("a/b/two.md", "two");
  watched.write("top.md", "top");
  auto answers = [](DiskCompiledFileStore& s) {
    std::map<std::string, std::optional<std::string>> out;
    s.beginPass();
    for (const auto& path : s.list()) out[path] = s.read(path);
    s.endPass();
    return out;
  };
  auto sameSizeEditWithTimePutBack = [&] {
    const auto path = root / "a/one.md";
    const auto time = fs::last_write_time(path);
    quorvan::testing::writeFile(path, "ONE");
    fs::last_write_time(path, time);
  };
  struct Change {
    const char* name;
    std::function<void()> apply;
    bool walksAgain = false;
  };
  const Change changes[] = {
      {"nothing", [] {}},
      {"a file edited, same size, time put back", sameSizeEditWithTimePutBack},
      {"a file added", [&] { quorvan::testing::writeFile(root / "a/three.md", "three"); }},
      {"a new folder with a file", [&] { quorvan::testing::writeFile(root / "c/d/deep.md", "deep"); }},
      {"a file in that new folder added later", [&] { quorvan::testing::writeFile(root / "c/d/later.md", "later"); }},
      {"a file removed", [&] { fs::remove(root / "top.md"); }},
      {"a folder removed", [&] { fs::remove_all(root / "a/b"); }},
      {"a folder moved in from outside", [&] { fs::rename(tmp / "outside/moved", root / "moved"); }},
      {"a folder moved out", [&] { fs::rename(root / "c", tmp / "outside/c"); }},
      {"the moved-out folder changed", [&] { quorvan::testing::writeFile(tmp / "outside/c/d/x.md", "x"); }},
      {"a file replaced by a link out", [&] {
         fs::remove(root / "a/three.md");
         fs::create_symlink(tmp / "outside/secret.md", root / "a/three.md");
       }},
      {"a folder replaced by a link out", [&] {
         fs::remove_all(root / "moved");
         fs::create_directory_symlink(tmp / "outside", root / "moved");
       }},
      {"a file renamed within", [&] { fs::rename(root / "a/one.md", root / "a/uno.md"); }},
      {"the root replaced", [&] {
         fs::rename(root, tmp / "outside/old-root");
         quorvan::testing::writeFile(root / "fresh.md", "fresh");
       }, true},
      {"a folder above the root renamed and made again", [&] {
         fs::rename(tmp / "home/.quorvan", tmp / "outside/old-dot");
         quorvan::testing::writeFile(root / "again.md", "again");
       }, true},
  };
  answers(watched);
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    const auto walksBefore = watched.folderWalks();
    c.apply();
    DiskCompiledFileStore fresh(root.string(), (tmp / "home").string(), false);
    EXPECT_EQ(answers(watched), answers(fresh));
    EXPECT_EQ(watched.folderWalks() - walksBefore, c.walksAgain ? 1 : 0);
  }
  // An unchanged pass reads nothing from the disk and walks nothing.
  answers(watched);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  answers(watched);
  const auto reads = watched.diskReads();
  const auto walks = watched.folderWalks();
  answers(watched);
  EXPECT_EQ(watched.diskReads(), reads);
  EXPECT_EQ(watched.folderWalks(), walks);
  EXPECT_EQ(quorvan::testing::readFile(tmp / "outside/secret.md"), "keep");
}

TEST(CompiledStamp, FindsTheLastStampOfTheFirstLine) {
  EXPECT_EQ(CompiledStamp::rev("# style — read this when writing code   ·rev 3·\n- x"), 3);
  EXPECT_EQ(CompiledStamp::stampless("# s   ·rev 3·\n- x"), "# s   ·rev ·\n- x");
  EXPECT_EQ(CompiledStamp::rev("<!-- daily-digest · data.md   ·rev 12· -->\nbody"), 12);
  EXPECT_EQ(CompiledStamp::rev("·rev 2· ·rev 5·"), 5);
  EXPECT_EQ(CompiledStamp::rev("·rev 7· ·rev x·"), 7);
  for (auto bad : {"·rev 12", "·rev ·", "·rev 1 2·", "·Rev 3·", "·rev -3·", "x\n·rev 3·"})
    EXPECT_FALSE(CompiledStamp::rev(bad)) << bad;
  const std::string huge = "·rev 99999999999999999999·";
  EXPECT_FALSE(CompiledStamp::rev(huge));
  EXPECT_EQ(CompiledStamp::stampless(huge), "·rev ·");
}

TEST(RulesCompiler, FilesInlinesAndFaults) {
  auto compiled = RulesCompiler::compile({
      note(1, "rules-file", "/code", "read this when writing code", {{"name", s("style")}, {"rev", num(3)}}),
      note(2, "rule", "/code", "use tabs", {{"rules-file", s(" Style ")}}),
      note(3, "rule", "/code", "first <x>", {{"order", s("-1")}}),
      note(4, "rule", "/code/app", "orphan", {{"rules-file", s("style")}}),
      note(5, "rule", "/", "bad tag", {{"topic", s("x")}}),
      note(6, "rule", "/", "   \n  "),
      note(7, "rules-file", "/code", "dup", {{"name", s("build")}, {"rev", num(1)}}),
      note(8, "rules-file", "/code", "dup", {{"name", s("build")}, {"rev", num(1)}}),
      note(9, "rule", "/code", "dropped", {{"rules-file", s("build")}}),
      note(10, "rules-file", "/", "", {{"name", s("norev")}}),
      note(11, "rules-file", "/", "x", {{"name", s("Mods")}, {"rev", num(1)}}),
  });
  ASSERT_EQ(compiled.files.size(), 1u);
  EXPECT_EQ(compiled.files[0].render(), "# style — read this when writing code   ·rev 3·\n- use tabs  ·m:2·\n");
  ASSERT_EQ(compiled.inlines.size(), 1u);
  EXPECT_EQ(compiled.inlines[0].lines[0].rendered(), "- first ‹x›  ·m:3·");
  std::vector<std::string> labels;
  for (auto& f : compiled.faults) labels.push_back(f.label() + ": " + f.words());
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "/ (unreadable rules-file name): 1 rules-file row(s) name no legal file (m:11)",
                        "/ (unreadable tag): 1 rule(s) carry an unreadable filters.rules-file (m:5)",
                        "/ norev: its rules-file memory has no usable filters.rev",
                        "/code build: 2 rules-file memories claim this (scope, name) (m:7, m:8)",
                        "/code/app style: 1 rule(s) tag a rules file no rules-file memory declares (m:4)",
                    }));
  EXPECT_EQ(compiled.scopes, (std::vector<std::string>{"/", "/code", "/code/app"}));
  auto chain = compiled.chain("/code/app", {}, {{"code/style.md", 4}});
  EXPECT_EQ(chain.entries.at(0).rev, 4);
  EXPECT_TRUE(compiled.chain("/code/app", {"code/style.md"}).entries.empty());
}

// The wake prompt rides in one command-line argument, which Linux caps at 128 KiB: a
// mod whose data.md and behavior come to more could compile and then fail every run, so
// that behavior is refused at compile time, saying why. Notes are capped in characters,
// and CJK text takes three bytes a character.
TEST(ModsCompiler, AWakeBehaviorWhosePromptCannotBePassedIsRefused) {
  ModHarnessAvailability avail{{"claude"}, {"claude"}};
  std::string cjk;
  for (int i = 0; i < 22000; ++i) cjk += "\xE8\xA8\x98";  // 記, 66,000 bytes
  struct Case {
    const char* name;
    std::string data, behavior;
    bool refused;
  } cases[] = {
      {"short", "harness: any\n\nNotes.", "trigger: cron 0 9 * * *\ntools: search\n\nDigest.", false},
      {"one long note", "harness: any\n\n" + cjk, "trigger: cron 0 9 * * *\ntools: search\n\nDigest.", false},
      {"two long notes", "harness: any\n\n" + cjk, "trigger: cron 0 9 * * *\ntools: search\n\n" + cjk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = ModsCompiler::compile({modNote(1, "journal", "data", c.data),
                                      modNote(2, "journal", "behavior", c.behavior, "/", "nightly"),
                                      modNote(3, "journal", "behavior", "trigger: in-conversation\n\nChat.", "/",
                                              "in-conversation")},
                                     avail);
    ASSERT_EQ(out.mods.size(), 1u);  // the mod itself installs either way
    const auto& mod = out.mods[0];
    EXPECT_EQ(mod.behavior("nightly") == nullptr, c.refused);
    EXPECT_NE(mod.behavior("in-conversation"), nullptr);
    if (c.refused) {
      ASSERT_EQ(out.rejected.size(), 1u);
      EXPECT_EQ(out.rejected[0].label(), "journal/nightly");
      EXPECT_NE(out.rejected[0].reason.find("at most 128 KiB in one argument"), std::string::npos);
    } else {
      EXPECT_TRUE(out.rejected.empty());
      if (const auto* b = mod.behavior("nightly")) {
        EXPECT_LE(ModsCompiler::wakePacketBytes(mod, *b), ModsCompiler::wakeArgumentCeiling);
      }
    }
  }
}

// A mod's data.md may allow its runs to start without a sandbox where none can be made
// ("sandbox: off"); "on", a blank value and no line leave it sandboxed; any other word
// is refused, never read as either.
TEST(ModsCompiler, ReadsTheSandboxLineOfADataFile) {
  ModHarnessAvailability avail{{"claude"}, {"claude"}};
  struct Case {
    const char* header;
    bool installed;
    bool unsandboxed;
  };
  const Case cases[] = {
      {"", true, false},
      {"sandbox: off\n", true, true},
      {"sandbox: OFF # trusted\n", true, true},
      {"sandbox: on\n", true, false},
      {"sandbox:\n", true, false},
      {"sandbox: none\n", false, false},
      {"sandbox: no\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto out = ModsCompiler::compile({modNote(1, "chores", "data", std::string("hint: chores\n") + c.header + "\nBody")},
                                     avail);
    ASSERT_EQ(out.mods.size(), c.installed ? 1u : 0u);
    if (c.installed) {
      EXPECT_EQ(out.mods[0].unsandboxed, c.unsandboxed);
    } else {
      ASSERT_EQ(out.rejected.size(), 1u);
      EXPECT_NE(out.rejected[0].reason.find("write sandbox: off"), std::string::npos) << out.rejected[0].reason;
    }
  }
}

// A mod's data.md names what its runs read (reads:, comma-separated): absolute paths and
// paths under the home are kept as written; a relative path or one that climbs out with
// ".." is refused with the words of what to write. As many places as a run is handed
// are kept, one more refused in the compiler, not at every run.
TEST(ModsCompiler, ReadsTheReadsLineOfADataFile) {
  ModHarnessAvailability avail{{"claude"}, {"claude"}};
  struct Case {
    std::string header;
    std::vector<std::string> reads;  // empty with installed false: refused
    bool installed;
    const char* refusedWith = "write absolute paths";
  };
  std::vector<std::string> most;
  for (std::size_t i = 0; i <= ModReadPaths::most; ++i) most.push_back("/srv/docs/" + std::to_string(i));
  const std::vector<std::string> allowed(most.begin(), most.end() - 1);
  const Case cases[] = {
      {"", {}, true},
      {"reads: ~/projects/app\n", {"~/projects/app"}, true},
      {"reads: /tmp/project, ~/notes.md ,/srv/docs\n", {"/tmp/project", "~/notes.md", "/srv/docs"}, true},
      {"reads: projects/app\n", {}, false},
      {"reads: /srv/../etc\n", {}, false},
      {"reads: ~/a/..\n", {}, false},
      {"reads: " + text::joined(allowed, ", ") + "\n", allowed, true},
      {"reads: " + text::joined(most, ", ") + "\n", {}, false, "names more than 48 places"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.substr(0, 80));
    auto out = ModsCompiler::compile({modNote(1, "chores", "data", "hint: chores\n" + c.header + "\nBody")}, avail);
    ASSERT_EQ(out.mods.size(), c.installed ? 1u : 0u);
    if (c.installed) {
      EXPECT_EQ(out.mods[0].reads, c.reads);
    } else {
      ASSERT_EQ(out.rejected.size(), 1u);
      EXPECT_NE(out.rejected[0].reason.find(c.refusedWith), std::string::npos) << out.rejected[0].reason;
    }
  }
}

// A reads: path is judged as the place it names (the home as in force, ".", a trailing
// slash, links): never the home itself, a hidden place of it or what lies in one, the
// runtime folder or the keyrings; a project, its sub-folder and a link to it are kept.
TEST(ModsCompiler, JudgesAReadsPathAsThePlaceItNames) {
  quorvan::testing::TempDir tmp;
  const std::string home = (tmp / "home").string();
  for (const char* d : {"home/.ssh", "home/.local/share/keyrings", "home/proj/sub", "r/run", "elsewhere"})
    std::filesystem::create_directories(tmp / d);
  std::ofstream(tmp / "home/.ssh/id_x") << "key\n";
  std::ofstream(tmp / "home/.local/share/keyrings/login.keyring") << "ring\n";
  std::filesystem::create_symlink(tmp / "home/.ssh", tmp / "elsewhere/keys");
  std::filesystem::create_symlink(tmp / "home/proj", tmp / "elsewhere/proj");
  std::filesystem::create_symlink("../.ssh", tmp / "home/proj/keys");
  std::filesystem::create_symlink(tmp / "elsewhere/loop2", tmp / "elsewhere/loop1");
  std::filesystem::create_symlink(tmp / "elsewhere/loop1", tmp / "elsewhere/loop2");
  auto folders = engine::UserFolders::underHome(home);
  folders.runtimeDir = (tmp / "r/run").string();
  engine::UserFolders::setCurrent(folders);
  struct Restore {
    ~Restore() { engine::UserFolders::setCurrent(std::nullopt); }
  } restore;
  ModHarnessAvailability avail{{"claude"}, {"claude"}};
  const std::string runtime = (tmp / "r/run").string();
  const struct {
    std::string read;
    std::string refusedWith;  // empty: kept
  } cases[] = {
      {"~/.", "your home itself"},
      {"~/", "your home itself"},
      {"~", "your home itself"},
      {home + "/./", "your home itself"},
      {"/", "your home itself"},
      {"~/.ssh/", "inside ~/.ssh"},
      {"~/.ssh/id_x", "inside ~/.ssh"},
      {"~/./.ssh", "inside ~/.ssh"},
      {"~/.local/share/keyrings/login.keyring", "inside ~/.local"},
      {runtime + "/bus", "a place inside " + runtime},
      {(tmp / "elsewhere/keys").string() + "/id_x", "inside ~/.ssh"},
      {"~/proj/keys", "inside ~/.ssh"},
      {tmp.path().string(), "or a folder that holds it"},
      {(tmp / "r").string(), "a folder that holds " + runtime},
      {(tmp / "elsewhere/loop1/x").string(), "names no place a run can be given"},
      // The places each run has of its own, as the kernel names them; a path through
      // /proc to a place elsewhere is that place.
      {"/proc/self/", "a place inside /proc"},
      {"/dev/shm", "a place inside /dev"},
      {"/var/tmp/", "/var/tmp itself"},
      {"/proc/self/root" + home + "/.ssh", "inside ~/.ssh"},
      {"/proc/self/root" + home + "/proj", ""},
      {"~/proj", ""},
      {"~/proj/sub/", ""},
      {"~/proj/./sub", ""},
      {(tmp / "elsewhere/proj").string(), ""},
      {"/srv/not-there-yet", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    auto out = ModsCompiler::compile(
        {modNote(1, "chores", "data", "hint: chores\nreads: " + c.read + "\n\nBody")}, avail);
    if (c.refusedWith.empty()) {
      ASSERT_EQ(out.mods.size(), 1u) << (out.rejected.empty() ? "" : out.rejected[0].reason);
      EXPECT_EQ(out.mods[0].reads, std::vector<std::string>{c.read});
    } else {
      ASSERT_EQ(out.mods.size(), 0u);
      ASSERT_EQ(out.rejected.size(), 1u);
      EXPECT_NE(out.rejected[0].reason.find(c.refusedWith), std::string::npos) << out.rejected[0].reason;
      EXPECT_EQ(out.rejected[0].reason.rfind("reads: " + c.read + " names", 0), 0u) << out.rejected[0].reason;
    }
  }
}

// The same places reached by another path (a bind mount of the home, of a folder that
// holds it) are judged by what each folder is: the home, a hidden place of it and what
// holds it are refused there too, a project through it is kept. Shown in a mount
// namespace of the test's own, where it may make bind mounts.
TEST(ModReadPaths, JudgesAPlaceReachedByAnotherPathAsThePlaceItIs) {
  quorvan::testing::TempDir tmp, other;
  const std::string home = (tmp / "home").string();
  for (const char* d : {"home/.ssh", "home/proj/sub", "home/state", "mnt"})
    std::filesystem::create_directories(tmp / d);
  std::filesystem::create_directories(other / "m");
  ModReadPlaces places;
  places.home = home;
  places.closed = {home + "/state"};
  const std::string mnt = (tmp / "mnt").string(), holder = (other / "m").string();
  const struct {
    std::string read;
    std::string refusedWith;  // empty: kept
  } cases[] = {
      {mnt, "your home itself, reached by another path"},
      {mnt + "/.ssh", "inside ~/.ssh"},
      {mnt + "/.ssh/id_x", "inside ~/.ssh"},
      {mnt + "/state/x", "a place inside " + home + "/state reached by another path"},
      {holder, "a folder that holds " + home},
      {holder + "/home/.ssh", "inside ~/.ssh"},
      {mnt + "/proj", ""},
      {mnt + "/proj/sub/", ""},
      {holder + "/home/proj", ""},
  };
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(home.c_str(), mnt.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(tmp.path().c_str(), holder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      ::_exit(77);
    for (const auto& c : cases) {
      const auto why = ModReadPaths::refusal(c.read, places);
      const std::string line = (why ? "refused " + *why : std::string("kept")) + "\n";
      if (::write(out[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < said.size();) {
    const auto to = said.find('\n', from);
    lines.push_back(said.substr(from, to - from));
    from = to + 1;
  }
  ASSERT_EQ(lines.size(), std::size(cases)) << said;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].read);
    if (cases[i].refusedWith.empty()) EXPECT_EQ(lines[i], "kept");
    else EXPECT_NE(lines[i].find(cases[i].refusedWith), std::string::npos) << lines[i];
  }
}

TEST(ModsCompiler, InstallsAndRefusesWithOneSentenceEach) {
  ModHarnessAvailability avail{{"claude"}, {"claude", "codex"}};
  auto out = ModsCompiler::compile(
      {
          modNote(1, "digest", "data", "hint: digests\nharness: any\n\nBody"),
          modNote(2, "digest", "behaviour", "trigger: cron 0 9 * * 1\n\nChat."),
          modNote(3, "digest", "behavior", "trigger: on day-closed, min-gap 1h\ntools: a", "/", "late"),
          modNote(4, "digest", "behavior", "trigger: cron 0 9 * *\ntools: a", "/", "bad"),
          modNote(5, "digest", "behavior", "trigger: cron 0 9 * * *", "/", "notools"),
          modNote(6, "digest", "behavior", "trigger: cron 0 9 * * *\ntools: a\nmax-mutations: 0", "/", "zero"),
          modNote(7, "orphan", "behavior", "trigger: in-conversation", "/", "x"),
          modNote(8, "pinned", "data", "harness: codex"),
          note(9, "mod", "/", "x", {{"mod", s("Bad Slug")}, {"file", s("data")}}),
          modNote(10, "twice", "data", "a", "/"),
          modNote(11, "twice", "data", "b", "/code"),
      },
      avail);
  ASSERT_EQ(out.mods.size(), 1u);
  const auto& digest = out.mods[0];
  EXPECT_EQ(digest.hint, "digests");
  ASSERT_EQ(digest.behaviors.size(), 1u);
  EXPECT_EQ(digest.behaviors[0].name, "in-conversation");
  EXPECT_EQ(digest.behaviors[0].text,
            "# ignored — in-conversation behaviors have no wake trigger: trigger: cron 0 9 * * 1\n\nChat.");
  std::vector<std::string> got;
  for (auto& r : out.rejected) got.push_back(r.label() + " @" + r.scope + ": " + r.reason);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "? @/: m:9 is a `mod` memory with no readable `filters.mod` slug — a slug is one lowercase word of "
                     "[a-z0-9-] (it becomes a directory name and a card tag)",
                     "digest/bad @/: unreadable cron expression \"0 9 * *\" (5 fields: minute hour day-of-month month "
                     "day-of-week)",
                     "digest/late @/: the trigger waits on \"day-closed\", which this build does not deliver — no engine "
                     "moment detects it yet, so the behavior would arm and never fire. Wired events: chapter-closed, "
                     "meeting-ended",
                     "digest/notools @/: this behavior wakes the daemon but grants no tools — add a `tools:` line naming "
                     "what it may use (the daemon's v1 registry is the quorvan memory tools). A wake run with no tools "
                     "cannot read or write anything, so it is never what the author meant.",
                     "digest/zero @/: max-mutations: 0 would kill the run before its first store write — the ceiling "
                     "must be 1 or more (omit the line entirely for the default of 50)",
                     "orphan @/: no data.md — it is the mandatory spine (L8); behaviors are optional, it is not",
                     "pinned @/: harness: codex is not connected on this computer — connectedness is MEASURED by the "
                     "Connected Apps scan and never configured, so this is a statement about what is installed and "
                     "wired, not about your mod. Connect codex in Settings → Connected Apps, or route with `any`. "
                     "Routable right now: claude (preference order).",
                     "twice @/: the slug \"twice\" is claimed at 2 scopes (/, /code) and the compiled root is flat "
                     "(mods/twice/) — every claimant is rejected; rename one mod or move them to one scope",
                     "twice @/code: the slug \"twice\" is claimed at 2 scopes (/, /code) and the compiled root is flat "
                     "(mods/twice/) — every claimant is rejected; rename one mod or move them to one scope",
                 }));
  EXPECT_EQ(digest.render("digest/data.md", "x", 1), "<!-- digest · data.md   ·rev 1· -->\nx\n");
}

TEST(RulesCompilePass, SecondPassWithNothingChangedWritesNothing) {
  Rig rig;
  rig.source->set(workspace());
  auto first = rig.pass->run();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->written, 1);
  EXPECT_EQ(first->mods, 1);
  EXPECT_EQ(first->modFilesWritten, 3);
  EXPECT_EQ(quorvan::testing::readFile(rig.dot / "rules/code/style.md"),
            "# style — read this when writing code   ·rev 3·\n- use tabs  ·m:2·\n");
  auto card = rig.pass->card("/code/app/deep");
  ASSERT_TRUE(card);
  EXPECT_NE(card->find("Global rules:\n- answer in English  ·m:4·\n/code rules:\n- no ‹b›bold‹/b› claims  ·m:3·"),
            std::string::npos)
      << *card;
  EXPECT_NE(card->find("  <style trigger=\"read this when writing code\" file=\"code/style.md\" rev=\"3\"/>"),
            std::string::npos);
  EXPECT_NE(card->find("  <digest hint=\"when the user asks for a digest\" files=\"data.md,behaviors/chat.md\" rev=\"1\"/>"),
            std::string::npos);
  EXPECT_EQ(quorvan::testing::readFile(rig.dot / "mods/digest/behaviors/evening.md").rfind(
                "<!-- digest · behaviors/evening.md   ·rev 1· -->\ntrigger: cron 0 18 * * 1-5", 0),
            0u);

  const auto before = census(rig.dot);
  ASSERT_EQ(before.size(), 6u);  // one module, two cards, three mod files
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto second = rig.pass->run();
  EXPECT_EQ(second->written, 0);
  EXPECT_EQ(second->unchanged, 1);
  EXPECT_EQ(second->modFilesWritten, 0);
  EXPECT_EQ(second->cards, first->cards);
  EXPECT_EQ(census(rig.dot), before);
}

TEST(RulesCompilePass, UnchangedFilesAreNotReadAgainYetAnOutsideEditIsSeen) {
  Rig rig;
  rig.source->set(workspace());
  ASSERT_TRUE(rig.pass->run());
  // Texts written a moment ago are read once more (their change time is too close to
  // tell a later edit apart); after that an unchanged pass reads nothing from disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  ASSERT_TRUE(rig.pass->run());
  const auto reads = rig.rulesStore->diskReads() + rig.cardsStore->diskReads() + rig.modsStore->diskReads();
  auto quiet = rig.pass->run();
  EXPECT_EQ(rig.rulesStore->diskReads() + rig.cardsStore->diskReads() + rig.modsStore->diskReads(), reads);
  EXPECT_EQ(quiet->unchanged, 1);

  // An outside edit of the same size, its modification time put back, is still seen:
  // the file is compiled again (the module's rev raised) and the edit is gone.
  const auto module = rig.dot / "rules/code/style.md";
  const auto card = rig.dot / "cards/code/card.md";
  const auto wasModule = quorvan::testing::readFile(module);
  const auto wasCard = quorvan::testing::readFile(card);
  std::map<fs::path, std::string> edited;
  for (const auto& [path, text] : {std::pair{module, wasModule}, std::pair{card, wasCard}}) {
    const auto time = fs::last_write_time(path);
    std::string changed = text;
    changed[changed.size() - 2] = changed[changed.size() - 2] == 'x' ? 'y' : 'x';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
    fs::last_write_time(path, time);
    edited[path] = changed;
  }
  auto healed = rig.pass->run();
  EXPECT_EQ(healed->written, 1);
  EXPECT_EQ(healed->bumped, 1);
  const auto body = [](const std::string& t) { return t.substr(t.find('\n')); };
  EXPECT_EQ(body(quorvan::testing::readFile(module)), body(wasModule));
  EXPECT_NE(quorvan::testing::readFile(card), edited[card]);
  EXPECT_NE(quorvan::testing::readFile(card).find("rev=\"4\""), std::string::npos);
}

// A pass that changed nothing is not compiled again while nothing moves; whatever moves
// afterwards (a rule, a mod, the agents that can run mods, a file edited outside) is
// compiled at the next pass as if no pass had been skipped.
TEST(RulesCompilePass, AfterQuietPassesEveryKindOfChangeIsStillCompiled) {
  struct Change {
    const char* name;
    std::function<void(Rig&, std::vector<engine::Note>&)> apply;
    std::function<void(Rig&, const RulesCompilePass::Report&)> check;
  };
  const Change changes[] = {
      {"a rule edited",
       [](Rig& rig, auto& notes) {
         notes[1].text = "use spaces";
         rig.source->set(notes);
       },
       [](Rig& rig, const auto& r) {
         EXPECT_EQ(r.bumped, 1);
         EXPECT_NE(quorvan::testing::readFile(rig.dot / "rules/code/style.md").find("use spaces"), std::string::npos);
       }},
      {"an inline rule added",
       [](Rig& rig, auto& notes) {
         notes.push_back(note(20, "rule", "/code", "keep it short"));
         rig.source->set(notes);
       },
       [](Rig& rig, const auto&) {
         EXPECT_NE(quorvan::testing::readFile(rig.dot / "cards/code/card.md").find("keep it short"), std::string::npos);
       }},
      {"a mod edited",
       [](Rig& rig, auto& notes) {
         notes[4].text = "hint: when the user asks for a digest\n\nSummarise the week.";
         rig.source->set(notes);
       },
       [](Rig& rig, const auto& r) {
         EXPECT_EQ(r.modFilesWritten, 3);
         EXPECT_NE(quorvan::testing::readFile(rig.dot / "mods/digest/data.md").find("the week"), std::string::npos);
       }},
      {"the agent a mod asks for connected",
       [](Rig& rig, auto&) { rig.availability.connected.insert("codex"); },
       [](Rig& rig, const auto& r) {
         EXPECT_EQ(r.mods, 2);
         EXPECT_TRUE(r.rejectedMods.empty());
         EXPECT_TRUE(rig.lastRejected.empty());
         EXPECT_TRUE(fs::exists(rig.dot / "mods/pinned/data.md"));
       }},
      {"a card removed outside",
       [](Rig& rig, auto&) { fs::remove(rig.dot / "cards/code/card.md"); },
       [](Rig& rig, const auto&) { EXPECT_TRUE(fs::exists(rig.dot / "cards/code/card.md")); }},
      {"a stray file planted outside",
       [](Rig& rig, auto&) { quorvan::testing::writeFile(rig.dot / "rules/code/stray.md", "stray"); },
       [](Rig& rig, const auto& r) {
         EXPECT_EQ(r.pruned, 1);
         EXPECT_FALSE(fs::exists(rig.dot / "rules/code/stray.md"));
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto notes = workspace();
    notes.push_back(modNote(30, "pinned", "data", "harness: codex\n\nOnly through codex."));
    rig.source->set(notes);
    ASSERT_TRUE(rig.pass->run());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto quiet = rig.pass->run();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->rejectedMods.size(), 1u);
    rig.lastRejected.clear();
    const auto before = census(rig.dot);
    for (int i = 0; i < 2; ++i) {
      auto again = rig.pass->run();
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *quiet);
      EXPECT_EQ(rig.lastRejected, quiet->rejectedMods);  // the mod board still hears every pass
    }
    EXPECT_EQ(census(rig.dot), before);
    c.apply(rig, notes);
    auto changed = rig.pass->run();
    ASSERT_TRUE(changed);
    c.check(rig, *changed);
  }
}

TEST(RulesCompilePass, EditRaisesRevsAndDeletionPrunes) {
  Rig rig;
  auto notes = workspace();
  rig.source->set(notes);
  rig.pass->run();
  notes[1].text = "use spaces";
  notes.erase(notes.begin() + 5);  // the evening behavior goes
  rig.source->set(notes);
  auto r = rig.pass->run();
  EXPECT_EQ(r->bumped, 1);
  EXPECT_EQ(rig.rev->asked(), (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{1, 3, 4}}));
  EXPECT_EQ(quorvan::testing::readFile(rig.dot / "rules/code/style.md"),
            "# style — read this when writing code   ·rev 4·\n- use spaces  ·m:2·\n");
  EXPECT_NE(rig.pass->card("/code")->find("rev=\"4\""), std::string::npos);
  EXPECT_EQ(r->modFilesPruned, 1);
  EXPECT_FALSE(fs::exists(rig.dot / "mods/digest/behaviors/evening.md"));
  EXPECT_EQ(CompiledStamp::rev(quorvan::testing::readFile(rig.dot / "mods/digest/data.md")), 2);

  // The module's memory goes: its file and its entry go; the rule becomes an orphan fault.
  notes.erase(notes.begin());
  rig.source->set(notes);
  r = rig.pass->run();
  EXPECT_EQ(r->pruned, 1);
  EXPECT_FALSE(fs::exists(rig.dot / "rules/code"));
  EXPECT_NE(rig.pass->card("/code")->find("Undeliverable: /code style."), std::string::npos);

  // A rev raise that does not land leaves the standing file.
  Rig stale(false);
  auto again = workspace();
  stale.source->set(again);
  stale.pass->run();
  again[1].text = "changed";
  stale.source->set(again);
  EXPECT_EQ(stale.pass->run()->bumped, 0);
  EXPECT_NE(quorvan::testing::readFile(stale.dot / "rules/code/style.md").find("use tabs"), std::string::npos);
  // A pass whose raise did not land changed nothing on disk, yet the next one asks again.
  EXPECT_EQ(stale.rev->asked().size(), 1u);
  stale.pass->run();
  EXPECT_EQ(stale.rev->asked().size(), 2u);
}

// A module's file deleted by hand and its text edited before the next pass: the file
// comes back at a raised rev, since agents go by the rev to know that a module changed.
// Brought back with the same text, it keeps its rev.
TEST(RulesCompilePass, AModuleEditedWhileItsFileWasMissingStillRaisesItsRev) {
  Rig rig;
  auto notes = workspace();
  rig.source->set(notes);
  rig.pass->run();
  const auto module = rig.dot / "rules/code/style.md";
  fs::remove(module);
  auto same = rig.pass->run();
  EXPECT_EQ(same->bumped, 0);
  EXPECT_EQ(CompiledStamp::rev(quorvan::testing::readFile(module)), 3);
  fs::remove(module);
  notes[1].text = "use spaces";
  rig.source->set(notes);
  auto r = rig.pass->run();
  EXPECT_EQ(r->bumped, 1);
  EXPECT_EQ(quorvan::testing::readFile(module), "# style — read this when writing code   ·rev 4·\n- use spaces  ·m:2·\n");
}

TEST(RulesCompilePass, AFailingReadLeavesEveryFileStanding) {
  Rig rig;
  rig.source->set(workspace());
  rig.pass->run();
  const auto before = census(rig.dot);
  rig.source->setFailing(true);
  EXPECT_FALSE(rig.pass->run());
  EXPECT_EQ(census(rig.dot), before);
}

TEST(RulesCompilePass, HostileNamesWriteNothingOutside) {
  Rig rig;
  fs::create_directories(rig.tmp / "outside");
  fs::create_directories(rig.dot / "mods");
  fs::create_directory_symlink(rig.tmp / "outside", rig.dot / "mods/evil");
  rig.source->set({
      note(1, "rules-file", "/../../outside", "when", {{"name", s("x")}, {"rev", num(1)}}),
      note(2, "rule", "/../../outside", "escape", {{"rules-file", s("x")}}),
      note(3, "rule", "/..", "escape too"),
      note(4, "rules-file", "/", "when", {{"name", s("../../outside/y")}, {"rev", num(1)}}),
      modNote(5, "..", "data", "x"),
      modNote(6, "evil", "data", "planted"),
  });
  auto r = rig.pass->run();
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::is_empty(rig.tmp / "outside"));
  for (auto& e : fs::recursive_directory_iterator(rig.tmp.path()))
    EXPECT_TRUE(e.path().string().rfind((rig.dot).string(), 0) == 0 || e.path() == rig.dot ||
                e.path() == rig.tmp / "outside")
        << e.path();
  std::vector<std::string> labels;
  for (auto& m : rig.lastRejected) labels.push_back(m.label());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "?"), labels.end());
}

TEST(RulesCompilePass, DebouncedRecompileRunsOnceAfterTheBurst) {
  Rig rig;
  rig.source->set(workspace());
  // A fresh pass with short times over the same folders.
  RulesCompilePass::Options o;
  o.source = rig.source;
  o.rulesFiles = rig.rulesStore;
  o.cardFiles = rig.cardsStore;
  o.rulesRoot = (rig.dot / "rules").string();
  o.debounce = 0.15;
  o.maxWait = 5;
  RulesCompilePass pass(std::move(o));
  for (int i = 0; i < 5; ++i) {
    pass.scheduleRecompile();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pass.compilesDone(), 0);
  ASSERT_TRUE(pass.waitForCompiles(1, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pass.compilesDone(), 1);
  EXPECT_TRUE(pass.card("/code"));
}

TEST(ModBoardBox, ListsInstalledModsAndRefusalsFromTheLatestCompile) {
  Rig rig;
  auto box = std::make_shared<ModBoardBox>();
  RulesCompilePass::Options o;
  o.source = rig.source;
  o.rulesFiles = rig.rulesStore;
  o.cardFiles = rig.cardsStore;
  o.rulesRoot = (rig.dot / "rules").string();
  o.modsLane = RulesCompilePass::ModsLane{rig.source, rig.modsStore, (rig.dot / "mods").string(),
                                          [box](const auto& m, const auto& r) { box->compiled(m, r); }, nullptr};
  RulesCompilePass pass(std::move(o));
  auto notes = workspace();
  notes.push_back(modNote(20, "broken", "behavior", "trigger: cron 0 9 * * *\ntools: a", "/", "x"));
  rig.source->set(notes);
  EXPECT_EQ(box->listing(), "mods: not compiled yet");
  pass.run();
  auto board = box->board(10);
  ASSERT_EQ(board.mods.size(), 1u);
  EXPECT_EQ(board.mods[0].slug, "digest");
  EXPECT_EQ(board.mods[0].rev, 1);
  ASSERT_EQ(board.mods[0].behaviors.size(), 2u);
  EXPECT_EQ(board.mods[0].behaviors[1].trigger, "cron 0 18 * * 1-5");
  EXPECT_TRUE(board.mods[0].behaviors[1].wake);
  ASSERT_EQ(board.rejected.size(), 1u);
  EXPECT_EQ(board.rejected[0].slug, "broken");
  EXPECT_EQ(board.rejected[0].reason, "no data.md — it is the mandatory spine (L8); behaviors are optional, it is not");
  EXPECT_NE(box->listing().find("REJECTED broken at /: no data.md"), std::string::npos);
  EXPECT_FALSE(fs::exists(rig.dot / "mods/broken"));
}
