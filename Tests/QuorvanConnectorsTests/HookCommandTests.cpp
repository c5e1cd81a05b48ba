// Telling the product's hook command lines from everyone else's, in both the quoted
// spelling this build writes and the bare spelling older builds wrote; and the
// receipt's stable JSON form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::connectors {
namespace {

using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

TEST(HookCommand, FlagsAndExecutables) {
  EXPECT_EQ(BundleCommand::withoutSlot("X --harness codex --slot rules"), "X --harness codex");
  EXPECT_EQ(BundleCommand::withoutSlot("X --slot a b"), "X --slot a b");
  EXPECT_EQ(BundleCommand::withoutSlot("X --slot "), "X --slot ");
  EXPECT_EQ(BundleCommand::harness("X --harness=cursor"), "cursor");
  EXPECT_EQ(BundleCommand::harness("X --harness"), std::nullopt);
  EXPECT_EQ(BundleCommand::hookExecutable("/A/bin/quorvan-hook --harness claude-code --slot pretool", "claude-code"),
            "/A/bin/quorvan-hook");
  EXPECT_EQ(BundleCommand::hookExecutable("/A/bin/quorvan-hook --harness claude-code --slot pretool", "codex"),
            std::nullopt);
  // Quoted (this build) and bare (older builds) spellings of a root with a space.
  EXPECT_EQ(BundleCommand::hookExecutable("'/my root/bin/quorvan-hook' --harness claude-code", "claude-code"),
            "/my root/bin/quorvan-hook");
  EXPECT_EQ(BundleCommand::hookExecutable("/my root/bin/quorvan-hook --harness claude-code", "claude-code"),
            "/my root/bin/quorvan-hook");
  EXPECT_EQ(HookCommand::spellings("X --harness h --slot s"),
            (std::vector<std::string>{"X --harness h --slot s", "X --harness h --slot=s", "X --harness=h --slot s",
                                      "X --harness=h --slot=s"}));
}

TEST(HookCommand, ShellWordsSurviveTheShell) {
  struct Case {
    std::string text, word;
  };
  const std::vector<Case> cases = {
      {"/usr/local/bin/quorvan-hook", "/usr/local/bin/quorvan-hook"},
      {"/home/ann/my root/bin/quorvan-hook", "'/home/ann/my root/bin/quorvan-hook'"},
      {"/home/o'neil/$HOME/bin", "'/home/o'\\''neil/$HOME/bin'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellWord::quoted(c.text), c.word);
    EXPECT_EQ(ShellWord::unquoted(c.word), c.text);
  }
  EXPECT_EQ(ShellWord::unquoted("\"/a b/c\""), "/a b/c");
  EXPECT_EQ(ShellWord::unquoted("/a b"), std::nullopt);
}

TEST(HookCommand, TierTellsOursFromForeign) {
  TempDir dir;
  // Another installation: <root>/bin/quorvan-hook with share/quorvan/install.json.
  const std::string other = (dir / "other root").string();
  std::filesystem::create_directories(other + "/share/quorvan");
  writeFile(other + "/share/quorvan/install.json", "{}");
  // A program of the same name with no install.json beside it: someone else's.
  const std::string plain = (dir / "plain").string();
  writeFile(plain + "/bin/quorvan-hook", "");
  // A root that is gone (moved or deleted): its lines are ours, whoever else could run them.
  const std::string gone = (dir / "gone root").string();
  const std::string own = (dir / "my root").string() + "/bin/quorvan-hook";
  const std::string ownWord = "'" + own + "'";
  const std::vector<std::string> currents = {ownWord + " --harness claude-code --slot rules",
                                             ownWord + " --harness claude-code --slot pretool"};
  struct Case {
    std::string command;
    std::optional<HookOwnership> tier;
  };
  const std::vector<Case> cases = {
      {currents[0], HookOwnership::current},
      {ownWord + " --harness claude-code --slot=rules", HookOwnership::current},
      {ownWord + " --harness=claude-code --slot=pretool", HookOwnership::current},
      // The bare spelling of our own path with a space: ours, in a shape to repair.
      {own + " --harness claude-code --slot rules", HookOwnership::stale},
      {ownWord + " --harness claude-code --slot recall-old", HookOwnership::stale},
      {"'" + other + "/bin/quorvan-hook' --harness claude-code --slot index", HookOwnership::stale},
      {"'" + other + "/bin/quorvan-hook' --harness codex", std::nullopt},
      {"'" + plain + "/bin/quorvan-hook' --harness claude-code", std::nullopt},
      {"'" + gone + "/bin/quorvan-hook' --harness claude-code --slot rules", HookOwnership::stale},
      {"'" + gone + "/bin/quorvan-hook' --harness codex", std::nullopt},
      {"'" + gone + "/libexec/quorvan-hook' --harness claude-code", std::nullopt},
      {"python3 /Users/x/src/plumewick/quorvan/Scripts/rules-hook.py", HookOwnership::stale},
      {"python3 /Users/x/src/plumewick/quorvan/Scripts/other.py", std::nullopt},
      {"python3 /Users/x/my src/plumewick/quorvan/Scripts/rules-hook.py", std::nullopt},
      {"npx some-other-hook --harness claude-code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HookCommand::tier(c.command, currents), c.tier) << c.command;
}

TEST(HookCommand, DriftSaysWhy) {
  TempDir dir;
  const std::string binary = (dir / "quorvan-hook").string();
  EXPECT_EQ(Drift::reasons("a", "a", binary),
            (std::vector<std::string>{"the file the command names is not on disk: " + binary}));
  writeFile(binary, "");
  EXPECT_TRUE(Drift::reasons("a", "a", binary).empty());
  EXPECT_EQ(Drift::reasons("/x/plumewick/quorvan/dist-dev/quorvan-hook", "a", binary),
            (std::vector<std::string>{
                "the command points into a source checkout: /x/plumewick/quorvan/dist-dev/quorvan-hook",
                "the command points at a development build: /x/plumewick/quorvan/dist-dev/quorvan-hook"}));
  EXPECT_EQ(Drift::reasons("b", "a", binary), (std::vector<std::string>{"the command is not the one this build writes: b"}));
  // A line whose program is gone says so, so the user knows why the agent reports "not found".
  EXPECT_EQ(Drift::reasons("/gone/bin/quorvan-hook --harness codex", "a", binary),
            (std::vector<std::string>{"the command is not the one this build writes: /gone/bin/quorvan-hook --harness codex",
                                      "the program this command runs is not on disk any more: /gone/bin/quorvan-hook"}));
}

TEST(ConnectorReceipt, StableBytesAndStrictDecoding) {
  ConnectorReceipt a;
  a.created = {Created::mcpFile, Created::hooksObject};
  ConnectorReceipt b;
  b.created = {Created::hooksObject, Created::mcpFile};
  EXPECT_EQ(a.encode(), b.encode());
  EXPECT_EQ(ConnectorReceipt{}.encode(), "{\n  \"adopted\": [],\n  \"created\": [],\n  \"trustSlots\": []\n}\n");
  EXPECT_EQ(ConnectorReceipt::decode(a.encode()), a);
  struct Case {
    std::string bytes;
    bool decodes;
  };
  for (const auto& c : std::vector<Case>{{R"({"adopted":[],"trustSlots":[]})", false},
                                         {R"({"created":["hooksObject","nonsense"]})", false},
                                         {R"({"created":["hooksObject","hooksObject"],"extra":1})", true},
                                         {"not json", false}})
    EXPECT_EQ(ConnectorReceipt::decode(c.bytes).has_value(), c.decodes) << c.bytes;
  EXPECT_EQ(ConnectorReceipt::decode(R"({"created":["hooksObject","hooksObject"]})")->created.size(), 1u);

  TempDir dir;
  const std::string file = (dir / "data/Quorvan/Connectors/claude-code.json").string();
  ReceiptStore store(file);
  store.write(a);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "data/Quorvan/Connectors").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ConnectorReceipt::readOrEmpty(file), a);
  store.remove();
  store.remove();  // a missing receipt is no failure
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(ConnectorReceipt::readOrEmpty(file), ConnectorReceipt{});
}

// A commit left in flight is judged by the entries it wrote, so that an agent writing
// its own file between the kill and the next verb does not lose the receipt: both
// sides in one table, what must settle as reached and what must not.
TEST(ConnectorReceipt, AnInterruptedCommitIsSettledByItsOwnEntries) {
  TempDir dir;
  const std::string file = (dir / "settings.json").string();
  const std::string before = "{\n  \"theme\": \"dark\"\n}\n";
  const std::string after = "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n    \"command\": \"/q/quorvan-hook\"\n  }\n}\n";
  const std::string agentAfter = "{\n  \"permissions\": [\"Bash\"],\n  \"theme\": \"dark\",\n  \"hooks\": {\n"
                                 "    \"command\": \"/q/quorvan-hook\"\n  }\n}\n";
  const std::string agentBefore = "{\n  \"permissions\": [\"Bash\"],\n  \"theme\": \"dark\"\n}\n";
  auto pending = [&](PendingCommit::Verb verb, const std::string& from, const std::string& to) {
    PendingCommit p;
    p.verb = verb;
    p.files.emplace_back(file, engine::sha256Hex(to));
    std::vector<std::string> lines;
    const auto a = PendingCommit::entryLines(from), b = PendingCommit::entryLines(to);
    const auto& bring = verb == PendingCommit::Verb::install ? b : a;
    const auto& against = verb == PendingCommit::Verb::install ? a : b;
    std::set_difference(bring.begin(), bring.end(), against.begin(), against.end(), std::back_inserter(lines));
    p.entries[file] = lines;
    return p;
  };
  struct Case {
    const char* name;
    PendingCommit::Verb verb;
    std::string onDisk;
    bool reached;
  };
  using V = PendingCommit::Verb;
  const Case cases[] = {
      {"install renamed, as written", V::install, after, true},
      {"install renamed, then the agent wrote", V::install, agentAfter, true},
      {"install killed before its rename", V::install, before, false},
      {"install killed before its rename, then the agent wrote", V::install, agentBefore, false},
      {"removal renamed, then the agent wrote", V::remove, agentBefore, true},
      {"removal killed before its rename, then the agent wrote", V::remove, agentAfter, false},
      // The agent wrote its settings again as one line of JSON: the same entries.
      {"install renamed, then the agent wrote it on one line", V::install,
       R"({"hooks":{"command":"/q/quorvan-hook"},"permissions":["Bash"],"theme":"dark"})", true},
      {"install killed before its rename, then the agent wrote it on one line", V::install,
       R"({"permissions":["Bash"],"theme":"dark"})", false},
      {"removal renamed, then the agent wrote it on one line", V::remove, R"({"permissions":["Bash"],"theme":"dark"})",
       true},
      {"removal killed before its rename, then the agent wrote it on one line", V::remove,
       R"({"theme":"dark","hooks":{"command":"/q/quorvan-hook"}})", false},
  };
  for (const auto& c : cases) {
    writeFile(file, c.onDisk);
    ConnectorReceipt r;
    r.created = {Created::hooksObject};
    r.pending = c.verb == V::install ? pending(V::install, before, after) : pending(V::remove, after, before);
    // Through the receipt's own bytes, as the next verb reads it.
    const auto settled = ConnectorReceipt::decode(r.encode())->settled();
    if (c.verb == V::install) {
      EXPECT_EQ(settled.has_value(), c.reached) << c.name;  // no previous receipt: none when not reached
    } else {
      EXPECT_EQ(!settled.has_value(), c.reached) << c.name;  // a finished removal leaves none
    }
  }
  // A mark from an older build, without entries, is judged by its hashes alone.
  writeFile(file, agentAfter);
  ConnectorReceipt old;
  old.pending = pending(V::install, before, after);
  old.pending->entries.clear();
  EXPECT_FALSE(old.settled().has_value());
}

}  // namespace
}  // namespace quorvan::connectors
