// The editor's faces against the built daemon, run as a child from a temporary install
// root whose manifest the test signs (listing the daemon, this program and the MCP
// server): a rule composed through the rules face is filed and served back by
// rules_get; the scope board drives a rename whose generated script, run through the
// real quorvan-mcp, previews the moves, then has the daemon make a verified backup and
// moves them; the memories face's rows, order, pages and totals match the notes door;
// the search page, typed into as the rail's field does, builds its sections from the
// daemon's ranked answer, opens faces on Return, and keeps one request in flight while
// a slow one is overtaken by later keystrokes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/MemoryWrite.h"
#include "Fixtures/TempDir.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditor/EditorRootModel.h"
#include "QuorvanEditor/TypeShelf.h"
#include "QuorvanEditorFaces/EditorMigrationWriter.h"
#include "QuorvanEditorFaces/EditorRulesFace.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanTransport/GatewayWire.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvan;
using namespace quorvan::editor;

class Daemon {
 public:
  Daemon() {
    const auto libexec = home_ / "install" / "libexec" / "quorvan";
    fs::create_directories(libexec);
    fs::copy_file(QUORVAN_DAEMON_PATH, libexec / "quorvan");
    daemon_ = (libexec / "quorvan").string();
    ::quorvan::testing::writeInstall(key_, home_ / "install",
                                     {{"dev.quorvan.quorvan.gateway", engine::Sha256::fileHex(daemon_)},
                                      {"dev.quorvan.quorvan.ctl", engine::Sha256::fileHex("/proc/self/exe")},
                                      {"dev.quorvan.quorvan.mcp", engine::Sha256::fileHex(QUORVAN_MCP_PATH)}});
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    socket_ = transport::GatewayWire::socketPath((home_ / "run").string(), "dev.quorvan.quorvan.gateway");
    // The script's MCP children find the daemon through the same folders.
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    // The user agreed to the terms: until then no door serves the store the faces read.
    kit::TermsReceipt::markAgreed(kit::TermsReceipt::path((home_ / "data").string()));
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own: a daemon the test holds stopped is then never in a group left
      // without a parent in the session (the kernel would send it SIGHUP and SIGCONT when
      // a process of such a group ends). It ends with the test whatever way the test ends.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      FILE* f = std::freopen((home_ / "out.txt").c_str(), "w", stdout);
      if (f == nullptr || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(99);
      ::execl(daemon_.c_str(), daemon_.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
  }
  ~Daemon() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A test that failed against the daemon shows how the daemon ended and what it said.
    if (::testing::Test::HasFailure()) {
      std::ifstream in(home_ / "out.txt");
      std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (said.size() > 6000) said = "…" + said.substr(said.size() - 6000);
      ADD_FAILURE() << "the daemon ended "
                    << (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? std::string("when stopped by the test")
                        : WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                              : "by itself, status " + std::to_string(WEXITSTATUS(status)))
                    << "; it said:\n" << said;
    }
  }
  bool serving() const {
    for (int i = 0; i < 3000 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(socket_);
  }
  std::shared_ptr<kit::XPCClient> client() const {
    kit::XPCClient::Options o;
    o.locate = [p = socket_](const std::string&) { return p; };
    o.serviceRegistered = [p = socket_] { return fs::exists(p); };
    o.clientLineage = [] { return kit::ClientLineage::foreign(); };
    o.redial = kit::DoorRedial(50ms, 1s);
    o.firstAttemptLimit = 20s;
    return std::make_shared<kit::XPCClient>("dev.quorvan.quorvan.gateway", o);
  }
  fs::path path(const std::string& name) const { return home_ / name; }
  pid_t pid() const { return pid_; }

 private:
  ::quorvan::testing::TempDir home_;
  ::quorvan::testing::SigningKey key_;
  std::string daemon_, socket_;
  pid_t pid_ = -1;
};

struct Rig {
  explicit Rig(std::shared_ptr<kit::XPCClient> c) : client(std::move(c)), store(client, main, work) {}
  void drain() {
    for (int i = 0; i < 200; ++i) {
      main.runReady();
      if (!work.runNext()) {
        main.runReady();
        if (main.pending() == 0) return;
      }
    }
  }
  std::shared_ptr<kit::XPCClient> client;
  kit::ManualMainQueue main;
  kit::ManualWork work;
  EditorLiveStore store;
};

std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf{};
  while (p && std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  int status = p ? ::pclose(p) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void file(kit::XPCClient& client, const std::string& text, const std::string& path) {
  auto w = ::quorvan::testing::memoryWrite(text);
  w.path = path;
  auto r = client.send(wire::GatewayRequest(w));
  ASSERT_EQ(r.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(r);
}

}  // namespace

TEST(FacesServing, AComposedRuleIsServedAndAScopeRenameScriptPreviewsThroughTheMCPServer) {
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "needs the development store (no keyring here)";
  Daemon daemon;
  ASSERT_TRUE(daemon.serving());
  auto client = daemon.client();
  file(*client, "The code scope's note.", "/code");
  file(*client, "The app's note.", "/code/app");
  file(*client, "Elsewhere.", "/codex");

  Rig rig(client);
  rig.store.load();
  rig.drain();
  std::vector<std::string> paths;
  for (const auto& row : rig.store.scopeBoard()) paths.push_back(row.path);
  ASSERT_NE(std::find(paths.begin(), paths.end(), "/code/app"), paths.end());

  // The rules face composes an inline rule at /code; the daemon serves it back.
  RulesFaceModel face(rig.store, "/code", "");
  face.refresh();
  rig.drain();
  ASSERT_TRUE(face.picture().has_value());
  std::optional<EditorWriteOutcome> outcome;
  face.addRule("Run the tests before pushing.", "CI is slow.", EditorPlacement::inlinePlacement(),
               [&](EditorWriteOutcome o) { outcome = o; });
  rig.drain();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok) << outcome->words;
  wire::ReadRequest::StandingRules ask;
  ask.scope = "/code";
  auto served = wire::GatewayResponse::payload(client->send(wire::GatewayRequest(ask)));
  EXPECT_NE(served.find("Run the tests before pushing."), std::string::npos) << served;
  face.refresh();  // the write moved the store's generation: the picture reloads
  rig.drain();
  // The filed list is read from the daemon's browse index, which takes the new rule in
  // on its own pass: on a loaded machine a later picture (a fresh face) shows it.
  std::optional<EditorRuleLine> filed;
  auto findFiled = [&filed](const RulesFaceModel& f) {
    for (const auto& g : f.picture()->filed)
      for (const auto& r : g.rules)
        if (r.text.find("Run the tests") != std::string::npos) filed = r;
  };
  findFiled(face);
  for (int i = 0; i < 100 && !filed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RulesFaceModel later(rig.store, "/code", "");
    later.refresh();
    rig.drain();
    ASSERT_TRUE(later.picture().has_value());
    findFiled(later);
  }
  ASSERT_TRUE(filed.has_value());

  // The filed rule's line edited in place: the daemon serves the new words.
  std::optional<EditorWriteOutcome> edited;
  face.editLine(*filed, "Run the tests", "Run every test", [&](EditorWriteOutcome o) { edited = o; });
  rig.drain();
  ASSERT_TRUE(edited.has_value());
  EXPECT_TRUE(edited->ok) << edited->words;
  served = wire::GatewayResponse::payload(client->send(wire::GatewayRequest(ask)));
  EXPECT_NE(served.find("Run every test before pushing."), std::string::npos) << served;

  // The mods board reads from the daemon: nothing installed yet, and no error.
  rig.store.loadMods();
  rig.drain();
  EXPECT_TRUE(rig.store.modsLoaded()) << rig.store.modsError().value_or("");
  ASSERT_TRUE(rig.store.modsBoard().has_value());
  EXPECT_TRUE(rig.store.modsBoard()->mods.empty());

  // A folder mapped from the scopes face lands on the board the face reads.
  std::optional<EditorWriteOutcome> mapped;
  fs::create_directories(daemon.path("work/app"));
  rig.store.mapFolder(daemon.path("work/app").string(), "/code/app", [&](EditorWriteOutcome o) { mapped = o; });
  rig.drain();
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->ok) << mapped->words;
  bool onBoard = false;
  for (const auto& row : rig.store.scopeBoard())
    for (const auto& f : row.folders) onBoard = onBoard || (row.path == "/code/app" && f == daemon.path("work/app").string());
  EXPECT_TRUE(onBoard);

  // The daemon makes its own inline rules module at /code after a while; the script must
  // leave that one to the daemon, so the run waits for it.
  bool inlineModuleBorn = false;
  for (int i = 0; i < 200 && !inlineModuleBorn; ++i) {
    wire::ReadRequest::ListTypes types;
    types.scope = "/code";
    inlineModuleBorn = wire::GatewayResponse::payload(client->send(wire::GatewayRequest(types))).find("rules-file") !=
                       std::string::npos;
    if (!inlineModuleBorn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(inlineModuleBorn);

  // A rename of /code planned from the live board, written and run as a dry run.
  auto plan = EditorScopeMigration::rename(rig.store.scopeBoard(), "/code", "/work");
  auto written = EditorMigrationWriter::write(plan, "2026-12-17", daemon.path("migrations").string(),
                                              std::string(QUORVAN_MCP_PATH));
  ASSERT_TRUE(written.ok) << written.words;
  auto [dryStatus, dry] = run("python3 " + written.words);
  EXPECT_EQ(dryStatus, 0) << dry;
  EXPECT_NE(dry.find("memories to move across"), std::string::npos) << dry;
  EXPECT_NE(dry.find("  /code/app -> /work/app   (1 memories)"), std::string::npos) << dry;
  EXPECT_NE(dry.find("DRY RUN - nothing written."), std::string::npos) << dry;
  EXPECT_NE(dry.find(" stays: the daemon's inline rules module"), std::string::npos) << dry;
  EXPECT_NE(dry.find("  folder " + daemon.path("work/app").string() + " -> /work/app"), std::string::npos) << dry;

  // The real run: the daemon makes and checks the backup, then every move goes through
  // the MCP server, and the memories are filed at their new scopes.
  auto [applyStatus, applied] = run("python3 " + written.words + " --apply");
  EXPECT_EQ(applyStatus, 0) << applied;
  EXPECT_NE(applied.find("backup verified: "), std::string::npos) << applied;
  // Three memories (the note and the composed rule at /code, the app's note) and the
  // folder; the daemon's inline module stays.
  EXPECT_NE(applied.find("applied 4/4; failures: 0"), std::string::npos) << applied;
  const auto at = applied.find("backup verified: ");
  ASSERT_NE(at, std::string::npos);
  const auto line = applied.substr(at + 17, applied.find('\n', at) - at - 17);
  const std::string backup = line.substr(0, line.rfind(" ("));
  EXPECT_NE(backup.find("/Quorvan/data.db.scope-migration-"), std::string::npos) << backup;
  ASSERT_TRUE(fs::exists(backup)) << backup;
  EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(backup).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The copy holds the memories as they were before the move.
  auto [copyStatus, copied] = run("python3 -c \"import sqlite3; c = sqlite3.connect('file:" + backup +
                                  "?mode=ro', uri=True); print(c.execute('SELECT path, count(*) FROM note GROUP BY "
                                  "path ORDER BY path').fetchall())\"");
  EXPECT_EQ(copyStatus, 0) << copied;
  EXPECT_NE(copied.find("('/code', 3)"), std::string::npos) << copied;
  EXPECT_NE(copied.find("('/code/app', 1)"), std::string::npos) << copied;
  for (const auto& [scope, expected] :
       std::vector<std::pair<std::string, bool>>{{"/work", true}, {"/work/app", true}, {"/code", false}}) {
    wire::ReadRequest::ListTypes now;
    now.scope = scope;
    auto listed = wire::GatewayResponse::payload(client->send(wire::GatewayRequest(now)));
    EXPECT_EQ(listed.find("note") != std::string::npos, expected) << scope << ": " << listed;
  }
  // The folder follows its scope.
  bool remapped = false;
  const auto board = client->send(wire::GatewayRequest(wire::NotesRequest::ScopeBoard{}));
  ASSERT_NE(board.as<wire::reply::ScopeBoard>(), nullptr) << wire::GatewayResponse::payload(board);
  for (const auto& row : board.as<wire::reply::ScopeBoard>()->value)
    for (const auto& f : row.folders) remapped = remapped || (row.path == "/work/app" && f == daemon.path("work/app").string());
  EXPECT_TRUE(remapped);
}

// The scope script against the real daemon stopped (SIGSTOP) in the middle of its moves,
// for 13 s: more than four times the call deadline the script is given here (3 s) and
// more than twice its shorter retry window. With a retry window longer than the stop the run waits
// it out and finishes; with a shorter one it stops, saying what moved, and one more run
// finishes the move. Either way every memory ends where the sheet said, with a summary
// from each run. The two cases run side by side, each against a daemon of its own, so
// that their stops overlap.
TEST(FacesServing, AScopeScriptMeetingAStoppedDaemonFinishesWithinOneRerun) {
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "needs the development store (no keyring here)";
  struct Case {
    const char* name;
    const char* retryFor;  // seconds a call is tried again for
    bool firstFinishes;
    std::vector<std::string> firstSaid;
  };
  const Case cases[] = {
      {"waits the stop out", "120", true, {"waiting for Quorvan: memory_edit got no answer", "; failures: 0"}},
      {"stops, then a rerun finishes", "6", false,
       {"STOPPED before the end: Quorvan did not answer memory_edit for 6 s.", "Run this script again with --apply"}},
  };
  constexpr int kMemories = 30;
  struct Run {
    const Case* c = nullptr;
    std::unique_ptr<Daemon> daemon;
    std::shared_ptr<kit::XPCClient> client;
    std::string script, journal, env;
    std::pair<int, std::string> first;
    std::thread running;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    bool resumed = false;
    int moved() const {
      std::ifstream in(journal);
      int n = 0;
      for (std::string line; std::getline(in, line);) n += line.find("\"moved\"") != std::string::npos;
      return n;
    }
  };
  std::vector<Run> runs(std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto& r = runs[i];
    r.c = &cases[i];
    SCOPED_TRACE(r.c->name);
    r.daemon = std::make_unique<Daemon>();
    ASSERT_TRUE(r.daemon->serving());
    r.client = r.daemon->client();
    for (int m = 0; m < kMemories; ++m) file(*r.client, "Shelf note " + std::to_string(m) + ".", "/code");
    Rig rig(r.client);
    rig.store.load();
    rig.drain();
    auto plan = EditorScopeMigration::rename(rig.store.scopeBoard(), "/code", "/work");
    ASSERT_FALSE(plan.refusal) << *plan.refusal;
    auto written = EditorMigrationWriter::write(plan, "2026-12-17", r.daemon->path("migrations").string(),
                                                std::string(QUORVAN_MCP_PATH));
    ASSERT_TRUE(written.ok) << written.words;
    r.script = written.words;
    r.journal = written.words + ".journal";
    // The script's MCP children find this case's daemon through its own folders.
    const auto& d = *r.daemon;
    r.env = "env 'HOME=" + d.path("").string() + "' 'XDG_DATA_HOME=" + d.path("data").string() +
            "' 'XDG_STATE_HOME=" + d.path("state").string() + "' 'XDG_RUNTIME_DIR=" + d.path("run").string() +
            "' QUORVAN_SCRIPT_CALL_DEADLINE=3 QUORVAN_SCRIPT_RETRY_FOR=" + r.c->retryFor;
  }

  for (auto& r : runs) r.running = std::thread([&r] { r.first = run(r.env + " python3 " + r.script + " --apply"); });
  // Each daemon is stopped once its own script has moved a third of the memories, and let
  // go 13 s later.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    bool pending = false;
    for (auto& r : runs) {
      if (!r.stoppedAt && now < giveUp && r.moved() >= 10) {
        ::kill(r.daemon->pid(), SIGSTOP);
        r.stoppedAt = now;
      }
      if (r.stoppedAt && !r.resumed && now - *r.stoppedAt >= 13s) {
        ::kill(r.daemon->pid(), SIGCONT);
        r.resumed = true;
      }
      pending = pending || (r.stoppedAt ? !r.resumed : now < giveUp);
    }
    if (!pending) break;
    std::this_thread::sleep_for(50ms);
  }
  for (auto& r : runs) r.running.join();

  for (auto& r : runs) {
    const auto& c = *r.c;
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(r.stoppedAt) << "the script moved too little to be stopped in the middle";
    EXPECT_EQ(r.first.first == 0, c.firstFinishes) << r.first.second;
    for (const auto& words : c.firstSaid)
      EXPECT_NE(r.first.second.find(words), std::string::npos) << words << " in\n" << r.first.second;
    if (!c.firstFinishes) {
      EXPECT_NE(r.first.second.find(" before the stop; failures: "), std::string::npos) << r.first.second;
      auto [again, out] = run(r.env + " python3 " + r.script + " --apply");
      EXPECT_EQ(again, 0) << out;
      EXPECT_NE(out.find("memories were moved by an earlier run of this script"), std::string::npos) << out;
      EXPECT_NE(out.find("; failures: 0"), std::string::npos) << out;
    }
    auto idsAt = [&](const std::string& scope) {
      auto reply = r.client->send(wire::GatewayRequest(wire::ReadRequest::GetByType{"note", scope, std::nullopt, {}}));
      std::set<std::string> ids;
      if (const auto* cards = reply.as<wire::reply::KindCards>())
        for (const auto& card : cards->cards) ids.insert(card.id);
      return ids;
    };
    EXPECT_EQ(idsAt("/work").size(), static_cast<std::size_t>(kMemories));
    EXPECT_TRUE(idsAt("/code").empty());
  }
}

namespace {

// The ids of a memory face's rows for an ask, asked again while the browse index warms.
std::vector<std::string> faceIds(Rig& rig, EditorAsk ask, std::int64_t* total = nullptr) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<EditorAnswer> got;
    rig.store.query(ask, [&](EditorAnswer a) { got = std::move(a); });
    rig.drain();
    if (got && got->state.kind == EditorAnswerState::Case::settled) {
      std::vector<std::string> ids;
      for (const auto& hit : got->rows) ids.push_back(hit.memory.id);
      if (total) *total = got->total;
      return ids;
    }
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the face's answer never settled";
  return {};
}

// The same memories through the notes door an agent's memory_get_by_type uses.
std::vector<std::string> doorIds(kit::XPCClient& client, const std::string& type, std::optional<std::string> scope,
                                 std::optional<wire::FilterMap> filters) {
  auto r = client.send(wire::GatewayRequest(wire::ReadRequest::GetByType{type, std::move(scope), std::move(filters), {}}));
  const auto* cards = r.as<wire::reply::KindCards>();
  EXPECT_NE(cards, nullptr) << wire::GatewayResponse::payload(r);
  std::vector<std::string> ids;
  if (cards)
    for (const auto& c : cards->cards) ids.push_back(c.id);
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// The memories face's rows equal what the notes door answers for the same type, scope
// and filters; its newest-first order is the door's; its pages put together are the
// whole list, and its total counts them.
TEST(FacesServing, TheMemoriesFaceRowsEqualTheGatewaysForTypesScopesFiltersSortsAndPages) {
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "needs the development store (no keyring here)";
  Daemon daemon;
  ASSERT_TRUE(daemon.serving());
  auto client = daemon.client();
  struct Seed {
    const char* type;
    const char* path;
    const char* status;
  };
  const Seed seeds[] = {{"ticket", "/work", "queued"}, {"ticket", "/work/app", "done"}, {"ticket", "/work", "queued"},
                        {"ticket", "/home", "done"},   {"ticket", "/work/app", "queued"}, {"recipe", "/home", nullptr},
                        {"recipe", "/work", nullptr},  {"ticket", "/home", "queued"}, {"note", "/work", nullptr}};
  int n = 0;
  for (const auto& s : seeds) {
    auto w = ::quorvan::testing::memoryWrite(std::string("Seeded ") + s.type + " number " + std::to_string(++n) + ".");
    w.type = s.type;
    w.path = s.path;
    if (s.status) w.filters = wire::FilterMap{{"status", wire::FilterValue::string(s.status)}};
    auto r = client->send(wire::GatewayRequest(w));
    ASSERT_EQ(r.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(r);
    std::this_thread::sleep_for(20ms);  // distinct times, so newest-first is one order
  }
  // The face reads the daemon's browse index, which takes a memory in just after it is
  // filed; the door reads the store. The rows are compared once the index holds them all.
  bool indexed = false;
  for (int i = 0; i < 400 && !indexed; ++i) {
    if (i) std::this_thread::sleep_for(50ms);
    auto r = client->send(wire::GatewayRequest(wire::ReadRequest{wire::ReadRequest::TextIndexAudit{}}));
    const auto* a = r.as<wire::reply::TextIndexAudit>();
    indexed = a && a->value.ready && a->value.pending == 0 && a->value.memories >= n;
  }
  ASSERT_TRUE(indexed) << "the browse index never held the " << n << " memories filed";
  Rig rig(client);
  rig.store.load();
  rig.drain();

  struct Case {
    const char* name;
    const char* type;
    std::optional<std::string> scope;
    std::optional<std::string> status;
    std::size_t count;
  };
  const Case cases[] = {
      {"every ticket", "ticket", std::nullopt, std::nullopt, 6},
      {"queued tickets", "ticket", std::nullopt, "queued", 4},
      {"tickets under /work (its subscopes too)", "ticket", "/work", std::nullopt, 4},
      {"done tickets under /work", "ticket", "/work", "done", 1},
      {"recipes", "recipe", std::nullopt, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorAsk ask;
    ask.type = c.type;
    if (c.scope) ask.scopes = {*c.scope};
    std::optional<wire::FilterMap> filters;
    if (c.status) {
      ask.filters["status"] = {EditorPick::of(*c.status)};
      filters = wire::FilterMap{{"status", wire::FilterValue::string(*c.status)}};
    }
    const auto door = doorIds(*client, c.type, c.scope, filters);
    ASSERT_EQ(door.size(), c.count);
    std::int64_t total = -1;
    EXPECT_EQ(sorted(faceIds(rig, ask, &total)), sorted(door));
    EXPECT_EQ(total, static_cast<std::int64_t>(door.size()));
    ask.sort = EditorMemorySort::newest;
    EXPECT_EQ(faceIds(rig, ask), door) << "newest first, as the door lists them";
    // Pages of two, put together, are the whole list in the same order.
    std::vector<std::string> paged;
    for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(door.size()); offset += 2) {
      ask.limit = 2;
      ask.offset = offset;
      auto page = faceIds(rig, ask);
      EXPECT_LE(page.size(), 2u);
      paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(paged, door);
  }
}

namespace {

// The daemon's client as the editor's store uses it, watched from outside: how many of
// the store's requests are outstanding at once, which text browses went out (kind and
// term, in order), and a gate that holds the browse for one term, as a slow daemon
// would, until the test lets it through. The slow-leg relay to the daemon's log runs
// beside the link by design, so diagnostic lines are not counted.
class WatchedClient final : public wire::QuorvanClient {
 public:
  explicit WatchedClient(std::shared_ptr<kit::XPCClient> inner) : inner_(std::move(inner)) {}
  wire::GatewayResponse send(const wire::GatewayRequest& request) override { return sendTimed(request).response; }
  wire::TimedResponse sendTimed(const wire::GatewayRequest& request) override {
    const bool counted = !std::holds_alternative<wire::DiagnosticRequest>(request.value);
    const auto browse = browsed(request);
    {
      std::unique_lock<std::mutex> g(lock_);
      if (counted) mostAtOnce_ = std::max(mostAtOnce_, ++outstanding_);
      if (browse) sent_.push_back(*browse);
      if (browse && held_ == *browse) {
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(g, [this] { return !held_; });
      }
    }
    auto reply = inner_->sendTimed(request);
    std::lock_guard<std::mutex> g(lock_);
    if (counted) --outstanding_;
    return reply;
  }
  void hold(std::string browse) {
    std::lock_guard<std::mutex> g(lock_);
    held_ = std::move(browse);
    arrived_ = false;
  }
  void release() {
    std::lock_guard<std::mutex> g(lock_);
    held_.reset();
    changed_.notify_all();
  }
  bool arrived() const {
    std::lock_guard<std::mutex> g(lock_);
    return arrived_;
  }
  int mostAtOnce() const {
    std::lock_guard<std::mutex> g(lock_);
    return mostAtOnce_;
  }
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
  }

 private:
  static std::optional<std::string> browsed(const wire::GatewayRequest& request) {
    const auto* read = std::get_if<wire::ReadRequest>(&request.value);
    const auto* b = read ? std::get_if<wire::ReadRequest::TextBrowse>(&read->value) : nullptr;
    if (!b) return std::nullopt;
    return b->kind.value_or("") + ":" + b->term.value_or("");
  }

  std::shared_ptr<kit::XPCClient> inner_;
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  int outstanding_ = 0;
  int mostAtOnce_ = 0;
  std::vector<std::string> sent_;
  std::optional<std::string> held_;
  bool arrived_ = false;
};

// The editor window's model over the live store, its requests running on real threads
// (as in the app) so that two legs let out together would overlap at the daemon.
struct SearchRig {
  explicit SearchRig(std::shared_ptr<kit::XPCClient> c)
      : client(std::make_shared<WatchedClient>(std::move(c))), store(client, main, work), root(store, main) {
    root.onSearchSettled([this] { ++settled; });
    root.onChange([this] {
      for (const auto& hit : SearchPage::flat(root.searchSections())) shown.push_back(hit.title);
    });
  }
  ~SearchRig() { client->release(); }  // a failed test must not leave a worker waiting at the gate
  // Runs the main queue until `done` holds; the bound turns a lost reply into a failure, not a hang.
  bool pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      main.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Types the text one character at a time, as the rail's field reports it.
  void type(const std::string& text) {
    for (std::size_t n = root.searchText().size() + 1; n <= text.size(); ++n) root.setSearchText(text.substr(0, n));
  }

  std::shared_ptr<WatchedClient> client;
  kit::ManualMainQueue main;
  kit::ThreadWork work;
  EditorLiveStore store;
  EditorRootModel root;
  int settled = 0;
  std::vector<std::string> shown;  // every hit title the page showed, change by change
};

// The daemon's own ranked answer for a term, once its index holds `expected` matches.
wire::TextBrowseAnswer browseOnceIndexed(kit::XPCClient& client, const std::string& term, const std::string& kind,
                                         std::int64_t limit, std::int64_t expected) {
  wire::TextBrowseAnswer last;
  for (int attempt = 0; attempt < 200; ++attempt) {
    wire::ReadRequest::TextBrowse b;
    b.term = term;
    b.kind = kind;
    b.limit = limit;
    auto r = client.send(wire::GatewayRequest(b));
    if (const auto* got = r.as<wire::reply::TextBrowse>()) {
      last = got->value;
      if (last.ready && last.total >= expected) return last;
    }
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the index never held " << expected << " matches of " << term;
  return last;
}

void seed(kit::XPCClient& client, const std::string& text, const std::string& type, const std::string& path) {
  auto w = ::quorvan::testing::memoryWrite(text);
  w.type = type;
  w.path = path;
  auto r = client.send(wire::GatewayRequest(w));
  ASSERT_EQ(r.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(r);
}

}  // namespace

// Two characters typed into the search field of the editor over the running daemon: the
// page's sections follow the daemon's ranking (memory types as they first rank, then
// moments, rules and scopes), none holds more than five hits, every title shows the
// typed letters emphasised, and Return opens the face of the selected hit.
TEST(FacesServing, TwoTypedCharactersGiveTheSearchPageAndReturnOpensTheHitsFace) {
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "needs the development store (no keyring here)";
  Daemon daemon;
  ASSERT_TRUE(daemon.serving());
  auto client = daemon.client();
  // 27 memories answer "de" across three types and the rules, more than the page's 24
  // memory rows hold, so that at least one section is cut to five; others never match.
  // (Not "re": the daemon files the rules module it makes for a scope saying "read this
  // before your first reply", at a moment of its own choosing.)
  const char* const words[] = {"Deploy", "Debug", "Design", "Delete", "Decide", "Deliver", "Detect"};
  for (const char* type : {"note", "ticket", "idea"}) {
    for (const char* word : words) seed(*client, std::string(word) + " the " + type + " for the atlas.", type, "/work");
    seed(*client, std::string("Lunch with Sam about the ") + type + ".", type, "/work");
  }
  for (int i = 0; i < 6; ++i)
    seed(*client, std::string(words[i]) + " before pushing, rule " + std::to_string(i) + ".", "rule",
         i % 2 ? "/design/icons" : "/work");
  const auto ranked = browseOnceIndexed(*client, "de", "memory", 24, 27);
  ASSERT_EQ(ranked.rows.size(), 24u);
  const auto moments = browseOnceIndexed(*client, "de", "moment", 5, 0);

  SearchRig rig(client);
  bool loaded = false;
  rig.store.load([&] { loaded = true; });
  ASSERT_TRUE(rig.pumpUntil([&] { return loaded; }));
  rig.root.start();

  // The page as the daemon's ranking gives it: each type where it first ranks with its
  // first five rows, rules after the moments, then the scopes whose path holds the term.
  std::vector<std::string> titles;
  std::map<std::string, std::vector<std::string>> firstFive;
  for (const auto& row : ranked.rows) {
    const std::string title = row.type == "rule" ? "Rules" : TypeWords::pluralized(row.type);
    if (!firstFive.count(title) && row.type != "rule") titles.push_back(title);
    if (firstFive[title].size() < 5) firstFive[title].push_back((row.type == "rule" ? "rule:" : "memory:") + row.id);
  }
  if (!moments.rows.empty()) titles.push_back("Moments");
  titles.push_back("Rules");
  titles.push_back("Scopes");

  // One character is a search of its own that settles at once, asking nothing: the
  // search for both is the one settled after the second.
  const auto search = [&] {
    rig.type("d");
    if (!rig.pumpUntil([&] { return rig.root.searchUnsearchable(); })) return false;
    const int before = rig.settled;
    rig.type("de");
    return rig.pumpUntil([&] { return rig.settled > before; });
  };
  rig.type("d");
  EXPECT_TRUE(rig.root.searchUnsearchable()) << "one character is too short to search, and the page says so";
  EXPECT_TRUE(rig.root.searchSections().empty());
  ASSERT_TRUE(search());
  for (const auto& sent : rig.client->sent()) EXPECT_NE(sent, "memory:d");
  const auto& sections = rig.root.searchSections();
  std::vector<std::string> got;
  for (const auto& s : sections) got.push_back(s.title);
  ASSERT_EQ(got, titles);
  bool cut = false;
  for (const auto& section : sections) {
    SCOPED_TRACE(section.title);
    EXPECT_LE(section.hits.size(), SearchPage::sectionCap);
    cut = cut || section.hits.size() == SearchPage::sectionCap;
    if (firstFive.count(section.title)) {
      std::vector<std::string> ids;
      for (const auto& hit : section.hits) ids.push_back(hit.id);
      EXPECT_EQ(ids, firstFive[section.title]);
    }
    for (const auto& hit : section.hits) {
      // The face draws these runs: every marked one is the typed text, as the title spells it.
      int marked = 0;
      for (const auto& segment : SearchPage::matchSegments(hit.title, "de")) {
        if (!segment.matched) continue;
        ++marked;
        EXPECT_EQ(text::lower(segment.text), "de") << hit.title;
      }
      EXPECT_GT(marked, 0) << hit.title;
      EXPECT_FALSE(SearchPage::emphasized(hit.title, "de", SearchPage::liveEmphasis, false).ranges.empty());
    }
  }
  EXPECT_TRUE(cut) << "no section reached five hits";
  EXPECT_EQ(sections.back().hits.size(), 2u) << "/design and /design/icons";
  EXPECT_EQ(rig.root.searchSelection(), 0);

  // Return on a section's first hit opens the face its destination names, with what the
  // hit carries (the memory's type, the rule's scope); the search itself ends.
  struct Case {
    std::string section;
    EditorFace face;
  };
  const Case cases[] = {{titles.front(), EditorFace::memory}, {"Rules", EditorFace::rules}, {"Scopes", EditorFace::scopes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    if (!rig.root.searching()) {
      ASSERT_TRUE(search());
    }
    std::int64_t at = 0;
    for (const auto& s : rig.root.searchSections()) {
      if (s.title == c.section) break;
      at += static_cast<std::int64_t>(s.hits.size());
    }
    // A section the page does not show would have the selection move for ever.
    ASSERT_LT(at, static_cast<std::int64_t>(SearchPage::flat(rig.root.searchSections()).size()))
        << "the page shows no section \"" << c.section << "\"";
    while (rig.root.searchSelection() != at) {
      ASSERT_TRUE(rig.root.moveSearchSelection(SearchPage::Move::down));
    }
    const SearchHit hit = SearchPage::flat(rig.root.searchSections())[static_cast<std::size_t>(at)];
    rig.root.commitSearchSelection();
    EXPECT_FALSE(rig.root.searching());
    EXPECT_EQ(rig.root.searchText(), "");
    EXPECT_EQ(rig.root.face(), c.face);
    if (c.face == EditorFace::memory) {
      EXPECT_EQ(rig.root.openType(), hit.destination.value);
      EXPECT_EQ(rig.root.ask().type, hit.destination.value);
      // The memory face's own question reaches the daemon: the memories of that type that
      // match the term searched (7 of the 8), the chosen hit among them.
      ASSERT_TRUE(rig.pumpUntil([&] {
        const auto a = rig.root.shown();
        return a.state.kind == EditorAnswerState::Case::settled && a.ask && *a.ask == rig.root.ask();
      }));
      EXPECT_EQ(rig.root.shown().rows.size(), 7u);
      const auto opened = rig.root.shown();
      EXPECT_TRUE(std::any_of(opened.rows.begin(), opened.rows.end(),
                              [&](const auto& r) { return "memory:" + r.memory.id == hit.id; }));
      for (const auto& row : rig.root.shown().rows) EXPECT_EQ(row.memory.type, hit.destination.value);
    }
    if (c.face == EditorFace::rules) {
      ASSERT_TRUE(rig.pumpUntil([&] { return rig.root.ask().scopes == std::set<std::string>{hit.destination.value}; }));
      EXPECT_TRUE(hit.destination.value == "/work" || hit.destination.value == "/design/icons") << hit.destination.value;
    }
  }
  EXPECT_EQ(rig.client->mostAtOnce(), 1);
}

// A slow answer to "re" holds the link while two more keystrokes arrive: the earlier of
// them is never sent, the page ends up showing the latest term's hits, the slow answer
// never reaches the page, and no second request is ever outstanding.
TEST(FacesServing, ASlowSearchIsAnsweredByTheLatestKeystrokeWithOneRequestInFlight) {
  if (engine::Profile::current().encryptionArmed()) GTEST_SKIP() << "needs the development store (no keyring here)";
  Daemon daemon;
  ASSERT_TRUE(daemon.serving());
  auto client = daemon.client();
  for (int i = 0; i < 6; ++i) {
    seed(*client, "Release train " + std::to_string(i) + ".", "note", "/work");
    seed(*client, "Review queue " + std::to_string(i) + ".", "note", "/work");
  }
  browseOnceIndexed(*client, "re", "memory", 24, 12);

  SearchRig rig(client);
  bool loaded = false;
  rig.store.load([&] { loaded = true; });
  ASSERT_TRUE(rig.pumpUntil([&] { return loaded; }));
  rig.root.start();
  ASSERT_TRUE(rig.pumpUntil([&] { return rig.root.shown().state.kind == EditorAnswerState::Case::settled; }));

  const auto before = rig.client->sent().size();
  rig.client->hold("memory:re");
  rig.type("re");
  ASSERT_TRUE(rig.pumpUntil([&] { return rig.client->arrived(); }));
  rig.type("rev");
  rig.type("revi");
  rig.main.runReady();
  rig.client->release();
  ASSERT_TRUE(rig.pumpUntil([&] { return rig.settled > 0; }));
  // Let the details the page asks for come in too; they wait their turn on the link.
  rig.pumpUntil([&] { return rig.root.details().size() >= 5; });

  auto sent = rig.client->sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(sent, (std::vector<std::string>{"memory:re", "memory:revi", "moment:revi"}));
  EXPECT_EQ(rig.settled, 1) << "only the latest term's search writes the page";
  EXPECT_EQ(rig.root.searchTerm(), "revi");
  ASSERT_EQ(rig.root.searchSections().size(), 1u);
  EXPECT_EQ(rig.root.searchSections()[0].hits.size(), 5u);
  for (const auto& title : rig.shown) EXPECT_EQ(title.rfind("Review queue", 0), 0u) << title;
  EXPECT_EQ(rig.client->mostAtOnce(), 1);
}
