// A connect or disconnect killed at any step. For each of the four agents, over lived-in
// files, a child process runs the verb and dies (no unwinding, no put-back: _exit) at
// the n-th write-side call of the file seam, for every n until the verb runs to its end.
// After each death the backups are copies of their own holding a state the file really
// had, and the next run finds its way: connect then disconnect (or a plain disconnect)
// gives the user's bytes back exactly, with no empty group said to be the user's, no
// temporary file of ours left anywhere, and no receipt. A connect is also killed with the
// agent writing its own JSON files before the next verb, as a running agent does.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AgentHome.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanFoundations/FileSeam.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using engine::FileSeam;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

constexpr int kKilled = 77, kFinished = 78;

// A kill, not a power cut: what was written survives it in the page cache, so the
// flushes are skipped (they would only make the run slow).
class UnflushedSeam : public FileSeam {
 public:
  int sync(int) override { return 0; }
};

// Ends the process at the n-th write-side call, as a kill at that moment would.
class DyingSeam final : public UnflushedSeam {
 public:
  explicit DyingSeam(int nth) : nth_(nth) {}
  int openForWriting(const std::string& p, int f, mode_t m) override { return die(), FileSeam::openForWriting(p, f, m); }
  ssize_t write(int fd, const void* b, std::size_t n) override { return die(), FileSeam::write(fd, b, n); }
  int sync(int fd) override { return die(), UnflushedSeam::sync(fd); }
  int rename(const std::string& a, const std::string& b) override { return die(), FileSeam::rename(a, b); }
  int link(const std::string& a, const std::string& b) override { return die(), FileSeam::link(a, b); }
  int makeFolder(const std::string& p, mode_t m) override { return die(), FileSeam::makeFolder(p, m); }
  int remove(const std::string& p) override { return die(), FileSeam::remove(p); }

 private:
  void die() {
    if (++calls_ == nth_) ::_exit(kKilled);
  }
  int nth_;
  int calls_ = 0;
};

struct CrashAgent {
  std::string id;
  std::vector<std::pair<std::string, std::string>> files;  // under the home folder
};

const CrashAgent kCrashAgents[] = {
    {"claude-code",
     {{".claude/settings.json", "{\n  \"theme\": \"dark\"\n}\n"}, {".claude.json", "{\n  \"numStartups\": 3\n}\n"}}},
    {"codex", {{".codex/hooks.json", "{\n  \"note\": \"mine\"\n}\n"}, {".codex/config.toml", "model = \"gpt-5-codex\""}}},
    {"cursor", {{".cursor/hooks.json", "{\n  \"version\": 1\n}\n"}, {".cursor/mcp.json", "{}\n"}}},
    {"opencode", {{".config/opencode/opencode.json", "{\n  // mine\n  \"theme\": \"tokyonight\"\n}\n"}}},
};

struct CrashHome : AgentHome {
  std::unique_ptr<Connector> connector(const std::string& id) const {
    for (auto& c : Connectors::all(Connectors::Places{home(), home() + "/.config", data(), root(), {}}))
      if (c->identity().id == id) return std::move(c);
    return nullptr;
  }
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home()))
      if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path().string());
    return out;
  }
};

// The agent's own write: a member added at the top of each of its JSON files that
// holds members already (the next verb must still know which entries are Quorvan's).
std::string agentWrote(std::string bytes, const std::string& member = "agentNote") {
  const auto open = bytes.find('{');
  if (open == std::string::npos) return bytes;
  const auto next = bytes.find_first_not_of(" \t\r\n", open + 1);
  if (next == std::string::npos || bytes[next] == '}') return bytes;
  return bytes.insert(open + 1, "\n  \"" + member + "\": 1,");
}

// The agent's own write of a TOML file: a table of its own at the end, after a line
// break of its own where the file had none, as Codex adds a profile or a project.
std::string agentWroteTOML(std::string bytes, const std::string& profile) {
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  return bytes + "\n[profiles." + profile + "]\nmodel = \"o4-mini\"\n";
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The agent writes the files whose own first bytes give it members to write beside (the
// same files, whatever state the kill left them in), and its TOML files, and the user's
// bytes to give back change as the agent changed them.
void agentWrites(const CrashHome& h, const CrashAgent& agent, std::map<std::string, std::string>& original,
                 const std::string& member = "agentNote") {
  for (const auto& [rel, bytes] : agent.files) {
    const std::string path = h.home() + "/" + rel;
    if (!fs::exists(path)) continue;
    if (endsWith(rel, ".toml")) {
      writeFile(path, agentWroteTOML(readFile(path), member));
      original[path] = agentWroteTOML(original[path], member);
      continue;
    }
    if (!endsWith(rel, ".json")) continue;
    if (agentWrote(bytes) == bytes) continue;
    writeFile(path, agentWrote(readFile(path), member));
    original[path] = agentWrote(original[path], member);
  }
}

// Runs the verb in a child that dies at the n-th write; true when it ran to its end.
bool runDyingAt(const CrashHome& h, const std::string& id, bool install, int n) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    DyingSeam seam(n);
    FileSeam::Override use(seam);
    const auto c = h.connector(id);
    const auto out = install ? c->install() : c->remove();
    ::_exit(out.result == R::refused ? 1 : kFinished);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(WEXITSTATUS(status) == kKilled || WEXITSTATUS(status) == kFinished) << WEXITSTATUS(status);
  return WEXITSTATUS(status) == kFinished;
}

TEST(CrashTest, AVerbKilledAtAnyStepLeavesWhatTheNextRunCanFinish) {
  UnflushedSeam unflushed;
  FileSeam::Override quick(unflushed);
  for (const auto& agent : kCrashAgents)
    for (const bool install : {true, false})
      for (const bool reconnectFirst : {true, false})
        for (const int agentRounds : {0, 1, 2}) {
        const bool agentWritesBetween = agentRounds > 0;
        if (!install && reconnectFirst) continue;  // a connect after a broken disconnect is the connect case's follow-up
        if (agentWritesBetween && !install) continue;
        bool finished = false;
        int n = 1;
        for (; !finished && n < 200; ++n) {
          SCOPED_TRACE(agent.id + (install ? " connect" : " disconnect") + " killed at write " + std::to_string(n) +
                       (agentWritesBetween ? ", the agent writes" : "") +
                       (agentRounds > 1 ? ", twice over" : "") +
                       (reconnectFirst ? ", then connect and disconnect" : ", then disconnect"));
          CrashHome h;
          for (const auto& [rel, bytes] : agent.files) writeFile(h.home() + "/" + rel, bytes);
          auto original = h.agentFiles();
          if (!install) {
            ASSERT_EQ(h.connector(agent.id)->install().result, R::changed);
          }
          const auto connected = h.agentFiles();
          finished = runDyingAt(h, agent.id, install, n);

          // Each backup holds a state its file really had: never a partial copy.
          for (const auto& copy : h.matching(".quorvan-backup-")) {
            const std::string file = copy.substr(0, copy.find(".quorvan-backup-"));
            const std::string bytes = readFile(copy);
            EXPECT_TRUE((original.count(file) && original.at(file) == bytes) ||
                        (connected.count(file) && connected.at(file) == bytes))
                << copy;
          }
          if (agentWritesBetween) agentWrites(h, agent, original);
          // A second round: the connect is killed at the same write again, and the agent
          // writes again.
          if (agentRounds > 1 && !finished) {
            runDyingAt(h, agent.id, install, n);
            agentWrites(h, agent, original, "agentNoteAgain");
          }
          const auto c = h.connector(agent.id);
          if (reconnectFirst) {
            const auto in = c->install();
            ASSERT_NE(in.result, R::refused) << in.observations[0].subject << ": " << in.observations[0].text;
            EXPECT_EQ(c->scan().state, ConnectorState::connected);
          }
          const auto out = c->remove();
          ASSERT_NE(out.result, R::refused) << out.observations[0].subject << ": " << out.observations[0].text;
          for (const auto& o : out.observations)
            EXPECT_EQ(o.text.find("which Quorvan did not create"), std::string::npos) << o.subject << ": " << o.text;
          EXPECT_EQ(h.agentFiles(), original);
          // Each backup is a file of its own: no other name shares its inode.
          for (const auto& copy : h.matching(".quorvan-backup-")) {
            struct stat st {};
            ASSERT_EQ(::stat(copy.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u) << copy;
          }
          EXPECT_EQ(h.matching(".tmp"), std::vector<std::string>{});
          EXPECT_FALSE(fs::exists(h.data() + "/Quorvan/Connectors/" + agent.id + ".json"));  // no receipt
        }
        EXPECT_TRUE(finished) << agent.id;
        EXPECT_GT(n, 5) << agent.id;  // the verb made several writes, each one a place to die
      }
}

}  // namespace
}  // namespace quorvan::connectors
