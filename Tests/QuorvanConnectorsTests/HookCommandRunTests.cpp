// The hook commands written into Claude Code's settings, run as Claude Code runs them
// (through /bin/sh -c, the prompt event on standard input), reach a real quorvan-hook
// in an install root whose path holds a space and print a valid reply envelope.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AgentHome.h"

extern char** environ;

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;

const std::string kRules =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<user-rules>\n- be brief\n## Index\n- a/b\n</user-rules>"}],"_meta":{"quorvan/replyKind":"rules","quorvan/rulesLane":"card","quorvan/indexSpan":14}}})";
const std::string kCards =
    R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<quorvan-memory>\nHEAD\n\ncard A/1\n</quorvan-memory>"}],"_meta":{"quorvan/replyKind":"cards","quorvan/cardCount":1,"quorvan/cardSpans":[8]}}})";
const std::string kInit = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})";

// Runs `/bin/sh -c command` with the file `in` as standard input; answers the status
// and standard output.
std::pair<int, std::string> runShell(const std::string& command, const std::string& in, const std::string& out,
                                     const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                          nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out)};
}

TEST(HookCommandRun, TheWrittenCommandReachesTheInstalledHook) {
  AgentHome h;
  ASSERT_NE(h.root().find(' '), std::string::npos);
  // The real hook program, and a stand-in quorvan-mcp beside it that answers fixture lines.
  fs::copy_file(QUORVAN_HOOK_BINARY, h.root() + "/bin/quorvan-hook", fs::copy_options::overwrite_existing);
  fs::permissions(h.root() + "/bin/quorvan-hook", fs::perms::owner_all);
  writeFile(h.root() + "/bin/quorvan-mcp", "#!/bin/sh\ninput=$(cat)\nprintf '%s\\n' '" + kInit +
                                               "'\ncase \"$input\" in\n  *rules_get*) printf '%s\\n' '" + kRules +
                                               "';;\n  *) printf '%s\\n' '" + kCards + "';;\nesac\n");
  fs::permissions(h.root() + "/bin/quorvan-mcp", fs::perms::owner_all);
  writeFile(h.mcp(), "{}\n");
  ASSERT_EQ(h.connector().install().result, ConnectorOutcome::Result::changed);

  const auto settings = nlohmann::json::parse(readFile(h.settings()));
  const auto& prompt = settings["hooks"]["UserPromptSubmit"][0]["hooks"];
  ASSERT_EQ(prompt.size(), 3u);
  const std::string event = (h.path() / "event.json").string();
  writeFile(event, R"({"session_id":"s-1","prompt":"what did I decide about the parser?","cwd":)" +
                       nlohmann::json(fs::current_path().string()).dump() + R"(,"hook_event_name":"UserPromptSubmit"})");
  const std::vector<std::string> env{"HOME=" + h.home(), "PATH=/usr/bin:/bin",
                                     "QUORVAN_HOOK_LOG=" + (h.path() / "hook.log").string()};
  const std::vector<std::string> wants{"be brief", "## Index", "card A/1"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string command = prompt[i]["command"];
    const auto [status, out] = runShell(command, event, (h.path() / "out.txt").string(), env);
    EXPECT_EQ(status, 0) << command;
    ASSERT_FALSE(out.empty()) << command;
    EXPECT_EQ(out.back(), '\n');
    const auto reply = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << out;
    EXPECT_EQ(reply["hookSpecificOutput"]["hookEventName"], "UserPromptSubmit") << out;
    EXPECT_NE(reply["hookSpecificOutput"]["additionalContext"].get<std::string>().find(wants[i]), std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace quorvan::connectors
