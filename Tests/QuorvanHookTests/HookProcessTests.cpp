// The real quorvan-hook program, run as the agents run it, against fake MCP children
// that answer fixture lines, crash, hang or print garbage.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "Fixtures/TempDir.h"
#include "QuorvanHook/Hook.h"
#include "QuorvanHook/MCP/ChildProcess.h"

namespace quorvan::hook {
namespace {

using quorvan::testing::readFile;
using quorvan::testing::TempDir;

const std::string kRules =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<user-rules>\n- be brief\n## Index\n- a/b\n</user-rules>"}],"_meta":{"quorvan/replyKind":"rules","quorvan/rulesLane":"card","quorvan/indexSpan":14}}})";
const std::string kNoRules =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"no standing rules in force"}],"_meta":{"quorvan/replyKind":"empty","quorvan/rulesLane":"walk"}}})";
const std::string kCards =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<quorvan-memory>\nHEAD\n\ncard A/1\n</quorvan-memory>"}],"_meta":{"quorvan/replyKind":"cards","quorvan/cardCount":1,"quorvan/cardSpans":[8]}}})";
const std::string kNoCards =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<quorvan-memory>\nno strongly relevant memory\n</quorvan-memory>"}],"_meta":{"quorvan/replyKind":"empty"}}})";
const std::string kInit = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})";

struct HookRun {
  std::int32_t status = 0;
  std::string out, err, log;
  std::int64_t elapsedMs = 0;
};

class HookProcess : public ::testing::Test {
 protected:
  TempDir dir;

  std::string executable(const std::string& name, const std::string& body) {
    const auto path = dir / name;
    quorvan::testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // A fake server answering rules_get and memory_get_relevant with fixture lines and
  // keeping what it was sent.
  std::string fakeMCP(const std::string& rules, const std::string& memory) {
    return executable("fake-mcp", "input=$(cat)\nprintf '%s\\n' \"$input\" >> '" + (dir / "seen").string() +
                                      "'\nprintf '%s\\n' '" + kInit + "'\ncase \"$input\" in\n  *rules_get*) printf '%s\\n' '" +
                                      rules + "';;\n  *) printf '%s\\n' '" + memory + "';;\nesac");
  }

  HookRun hook(const std::string& args, const std::string& stdinBytes, const std::string& mcp,
           const std::string& extraEnv = "") {
    const std::string log = (dir / "hook.log").string();
    const auto wrapper = executable("run-hook", "cd '" + dir.path().string() + "' && exec env -i HOME='" +
                                                    dir.path().string() + "' QUORVAN_HOOK_LOG='" + log +
                                                    "' QUORVAN_MCP_BIN='" + mcp + "' " + extraEnv + " '" +
                                                    QUORVAN_HOOK_BINARY + "' " + args);
    const auto start = std::chrono::steady_clock::now();
    const auto r = ChildProcess::run("hook", wrapper, stdinBytes, 10);
    HookRun run;
    run.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.kind, ChildOutcome::Kind::exited);
    run.status = r.status;
    run.out = r.standardOutput;
    run.err = r.standardError;
    run.log = readFile(log);
    std::filesystem::remove(log);
    return run;
  }
};

const char* kEvent = R"({"prompt":"what next?","session_id":"s-1"})";

TEST_F(HookProcess, EachHarnessAnswersInItsOwnEnvelope) {
  const auto mcp = fakeMCP(kRules, kCards);
  const std::string ctx =
      R"("<user-rules>\n- be brief\n## Index\n- a\/b\n<\/user-rules>\n\n<quorvan-memory>\nHEAD\n\ncard A\/1\n<\/quorvan-memory>")";
  struct Case {
    std::string harness, event, out;
  };
  const std::vector<Case> cases = {
      {"claude-code", kEvent, R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)" + ctx + "}}\n"},
      {"codex", kEvent, R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)" + ctx + "}}\n"},
      {"cursor", R"({"prompt":"what next?","workspace_roots":["/tmp"]})", R"({"continue":true,"additional_context":)" + ctx + "}\n"},
      {"opencode", R"({"prompt":"what next?","sessionID":"s"})", R"({"context":)" + ctx + "}\n"},
  };
  for (const auto& c : cases) {
    const auto run = hook("--harness " + c.harness, c.event, mcp);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out) << c.harness;
    EXPECT_TRUE(std::regex_match(
        run.log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00 \d+ms rules=1 card=1 cards=1 \| parse \d+ rules \d+ cards \d+ compose \d+ write \d+ residual -?\d+\n)")))
        << run.log;
  }
  const std::string seen = readFile(dir / "seen");
  EXPECT_NE(seen.find(R"("clientInfo":{"name":"opencode","version":"1"})"), std::string::npos);
  EXPECT_NE(seen.find(R"("arguments":{"card":true,"card_ceiling":5000,"cwd":"/tmp"})"), std::string::npos);
  EXPECT_NE(seen.find(R"("arguments":{"prompt":"what next?","session_id":"s-1"})"), std::string::npos);
}

TEST_F(HookProcess, SilencesAndFlagErrors) {
  const auto mcp = fakeMCP(kNoRules, kNoCards);
  struct Case {
    std::string args, stdinBytes, out, err;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"", kEvent, "{\"continue\":true}\n", "quorvan-hook: no --harness <name> given — injecting nothing. Known harnesses: claude-code, codex, cursor, opencode.\n", false},
      {"--harness Claude-Code --slot x", kEvent, "{\"continue\":true}\n", "quorvan-hook: unknown harness \"Claude-Code\" — injecting nothing. Known harnesses: claude-code, codex, cursor, opencode.\n", false},
      {"--harness --slot rules", kEvent, "{\"continue\":true}\n", "quorvan-hook: unknown harness \"--slot\" — injecting nothing. Known harnesses: claude-code, codex, cursor, opencode.\n", false},
      {"--harness=", kEvent, "{\"continue\":true}\n", "quorvan-hook: no --harness <name> given — injecting nothing. Known harnesses: claude-code, codex, cursor, opencode.\n", false},
      {"--harness claude-code --slot RULES", kEvent, "{\"continue\":true}\n", "quorvan-hook: unknown slot \"RULES\" — injecting nothing. Known slots: rules, index, recall, pretool.\n", false},
      {"--harness claude-code", "", "", "", false},
      {"--harness codex", "[1]", "{\"continue\":true}\n", "", false},
      {"--harness cursor", "not json", "{\"continue\":true}\n", "", false},
      {"--harness opencode", "", "{}\n", "", false},
      {"--harness claude-code", R"({"prompt":"p","cursor_version":"1"})", "", "", false},
      // Nothing to inject: Claude Code prints nothing, the others their silence; logged.
      {"--harness claude-code", kEvent, "", "", true},
      {"--harness=codex --harness cursor", kEvent, "{\"continue\":true}\n", "", true},
  };
  for (const auto& c : cases) {
    const auto run = hook(c.args, c.stdinBytes, mcp);
    EXPECT_EQ(run.status, 0) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
    EXPECT_EQ(!run.log.empty(), c.logged) << c.args;
  }
}

TEST_F(HookProcess, SlotsSplitTheRulesBlock) {
  const auto mcp = fakeMCP(kRules, kCards);
  auto run = hook("--harness opencode --slot rules", kEvent, mcp);
  EXPECT_EQ(run.out, R"({"context":"<user-rules>\n- be brief\n<\/user-rules>"})" "\n");
  EXPECT_NE(run.log.find("ms slot=rules rules=1 card=1 | parse "), std::string::npos) << run.log;
  run = hook("--harness opencode --slot index", kEvent, mcp);
  EXPECT_EQ(run.out, R"({"context":"<user-rules>\n## Index\n- a\/b\n<\/user-rules>"})" "\n");
  EXPECT_NE(run.log.find("ms slot=index rules=1 card=1 index=1 |"), std::string::npos) << run.log;
  run = hook("--harness opencode --slot recall", "{\"prompt\":\"  \\n\"}", mcp);
  EXPECT_EQ(run.out, "{}\n");
  EXPECT_EQ(run.log.find("cards"), std::string::npos) << run.log;
}

TEST_F(HookProcess, FailsOpenOnEveryBrokenChild) {
  struct Case {
    std::string name, mcp, fields, err;
  };
  const std::vector<Case> cases = {
      {"missing", (dir / "no-such-mcp").string(), "rules=MISS:no-envelope cards=MISS:declined", ""},
      {"crash", executable("crash", "echo dying >&2; kill -SEGV $$"), "rules=MISS:no-envelope cards=MISS:declined",
       "quorvan-hook: the rules_get lane's MCP child said (exit -11):\ndying\n"},
      {"garbage", executable("garbage", "cat >/dev/null; echo '{{{'; printf '\\377\\n[]\\n'"),
       "rules=MISS:no-envelope cards=MISS:no-envelope", ""},
      {"error", executable("error", "cat >/dev/null; echo '{\"id\":2,\"error\":{\"code\":-32601}}'; exit 0"),
       "rules=MISS:no-envelope cards=MISS:no-envelope", ""},
  };
  for (const auto& c : cases) {
    const auto run = hook("--harness codex", kEvent, c.mcp);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, "{\"continue\":true}\n") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_NE(run.log.find("ms " + c.fields + " |"), std::string::npos) << c.name << ": " << run.log;
  }
}

TEST_F(HookProcess, HangingChildIsKilledWithinTheRulesLeash) {
  const auto mcp = executable("hang", "echo stuck >&2; exec sleep 30");
  const auto run = hook("--harness cursor --slot rules", kEvent, mcp);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"continue\":true}\n");
  EXPECT_EQ(run.err, "quorvan-hook: the rules_get lane's MCP child said:\nstuck\n");
  EXPECT_NE(run.log.find("ms slot=rules rules=MISS:timeout |"), std::string::npos) << run.log;
  EXPECT_LT(run.elapsedMs, 2500);
}

// A daemon that never answers leaves every lane's child hanging: the hook must still
// answer well inside the agents' 3-second hook timeout.
TEST_F(HookProcess, AHungDaemonIsAnsweredWithSilenceWellInsideTheAgentsTimeout) {
  const auto mcp = executable("hang", "exec sleep 30");
  for (const auto& [harness, silence] : std::vector<std::pair<std::string, std::string>>{
           {"claude-code", ""}, {"codex", "{\"continue\":true}\n"}}) {
    const auto run = hook("--harness " + harness, kEvent, mcp);
    EXPECT_EQ(run.status, 0) << harness;
    EXPECT_EQ(run.out, silence) << harness;
    EXPECT_NE(run.log.find("rules=MISS:timeout cards=MISS:timeout |"), std::string::npos) << run.log;
    // The lanes end at 1.8 s; the rest is starting processes on a busy machine.
    EXPECT_LT(run.elapsedMs, 2600) << harness;
  }
}

TEST_F(HookProcess, AnOversizedEventIsCappedAndStartsNoChild) {
  const auto mcp = fakeMCP(kRules, kCards);
  const std::string event = R"({"prompt":")" + std::string(StandardInput::kMaxBytes + 4096, 'x') + R"("})";
  const auto run = hook("--harness codex", event, mcp);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"continue\":true}\n");
  EXPECT_NE(run.err.find("injecting nothing for this prompt"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "seen"));  // no lane ran
  // A long prompt well under the cap is still an event.
  const std::string fits = R"({"prompt":")" + std::string(256 << 10, 'y') + R"("})";
  EXPECT_EQ(hook("--harness codex", fits, mcp).err, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "seen"));
}

TEST_F(HookProcess, StackOverflowInsideTheHookStillAnswers) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the hook program is instrumented too: the sanitizer's own
  // signal handler takes the overflow first and ends the process with its report, so
  // the fail-open belt never gets to answer.
  GTEST_SKIP() << "AddressSanitizer handles the hook's stack overflow before its fail-open belt";
#endif
  const auto mcp = fakeMCP(kRules, kCards);
  const std::string probe = "QUORVAN_HOOK_STACK_OVERFLOW_FOR_TESTS=1";
  auto run = hook("--harness codex", kEvent, mcp, probe);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"continue\":true}\n");
  EXPECT_TRUE(run.log.empty());
  run = hook("--harness opencode", kEvent, mcp, probe);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{}\n");
  run = hook("--harness claude-code --slot pretool", kEvent, mcp, probe);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{}\n");
  // Claude Code has no silence: its belt prints nothing and still ends with status 0.
  run = hook("--harness claude-code", kEvent, mcp, probe);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  run = hook("--harness codex", kEvent, mcp, "QUORVAN_HOOK_STACK_OVERFLOW_FOR_TESTS=yes");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("hookSpecificOutput"), std::string::npos);
}

TEST_F(HookProcess, PreToolRunsStampWithoutChildOrLog) {
  const auto mcp = (dir / "no-such-mcp").string();
  auto run = hook("--harness cursor --slot pretool",
                  R"({"tool_name":"MCP:grab","session_id":"c/1","tool_input":{"q":"x"}})", mcp);
  EXPECT_EQ(run.out, R"({"updated_input":{"q":"x","_quorvan_session":"c/1"}})" "\n");
  EXPECT_TRUE(run.log.empty());
  run = hook("--harness codex --slot=pretool", "", mcp);
  EXPECT_EQ(run.out, "{}\n");
}

TEST_F(HookProcess, CwdWitnessWarnsOnlyWhenTheFoldersDiffer) {
  const auto mcp = fakeMCP(kNoRules, kNoCards);
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  auto run = hook("--harness codex", R"({"prompt":"p","cwd":")" + (dir / "link").string() + "\"}", mcp);
  EXPECT_EQ(run.err, "");
  run = hook("--harness codex", R"({"prompt":"p","cwd":"/"})", mcp);
  EXPECT_EQ(run.err, "quorvan-hook: WARNING — the harness says cwd=/ but this process is in " +
                         std::filesystem::canonical(dir.path()).string() +
                         ". Both lanes are scoped by the former; if they name different projects, this prompt may "
                         "have been answered for the wrong one.\n");
  EXPECT_NE(readFile(dir / "seen").find(R"("cwd":"/")"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::hook
