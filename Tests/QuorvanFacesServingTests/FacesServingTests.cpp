// The editor's faces against the built daemon, run as a child from a temporary install
// root whose manifest the test signs (listing the daemon, this program and the MCP
// server): a rule composed through the rules face is filed and served back by
// rules_get; the scope board drives a rename whose generated script, run through the
// real quorvan-mcp, previews the moves, then has the daemon make a verified backup and
// moves them; the memories face's rows, order, pages and totals match the notes door.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Fixtures/MemoryWrite.h"
#include "Fixtures/TempDir.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditorFaces/EditorMigrationWriter.h"
#include "QuorvanEditorFaces/EditorRulesFace.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanKit/MainQueue.h"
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
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::freopen((home_ / "out.txt").c_str(), "w", stdout);
      if (f == nullptr || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(99);
      ::execl(daemon_.c_str(), daemon_.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
  }
  ~Daemon() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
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
  std::optional<EditorRuleLine> filed;
  for (const auto& g : face.picture()->filed)
    for (const auto& r : g.rules)
      if (r.text.find("Run the tests") != std::string::npos) filed = r;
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
