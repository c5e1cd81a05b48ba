// The runbooks export over a real folder: a second start writes nothing, a changed or
// dropped runbook is rewritten or removed, foreign files survive, and a library that
// does not read leaves the last export standing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanRules/Delivery/RunbooksCompilePass.h"

using namespace quorvan;
using namespace quorvan::rules;
namespace fs = std::filesystem;
using engine::Runbooks;

namespace {

using Answer = std::variant<std::vector<Runbooks::Book>, Runbooks::Fault>;

struct Export {
  quorvan::testing::TempDir dir;
  std::shared_ptr<DiskCompiledFileStore> files = std::make_shared<DiskCompiledFileStore>((dir / "runbooks").string());
  Answer answer;
  std::vector<std::string> logged;
  RunbooksCompilePass pass{files, [this] { return answer; },
                           [this](std::string_view channel, const std::function<std::string()>& m) {
                             logged.push_back(std::string(channel) + ": " + m());
                           }};
  fs::path at(const std::string& name) { return dir / "runbooks" / name; }
};

Runbooks::Book book(std::string name, std::int64_t rev, std::string when = "you map a folder") {
  return {std::move(name), rev, std::move(when), "1. do it\n"};
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(RunbooksExport, WritesOnlyWhatChangedAndPrunesOnlyItsOwnFiles) {
  Export e;
  e.answer = std::vector<Runbooks::Book>{book("scopes", 1), book("mods", 2)};
  EXPECT_EQ(e.pass.run(), (RunbooksCompilePass::Report{2, 2, 0, 0, std::nullopt}));
  EXPECT_EQ(slurp(e.at("scopes.md")),
            "<!-- runbook: scopes \xC2\xB7 rev 1 -->\n<!-- when: you map a folder -->\n\n1. do it\n");
  const auto stamp = fs::last_write_time(e.at("mods.md"));

  // A second start with the same build writes nothing.
  EXPECT_EQ(e.pass.run(), (RunbooksCompilePass::Report{2, 0, 2, 0, std::nullopt}));
  EXPECT_EQ(fs::last_write_time(e.at("mods.md")), stamp);

  // A new build: scopes moved a rev, mods changed its when line, an old one is dropped.
  put(e.at("retired.md"), "old");
  put(e.at("notes.txt"), "the user's own");
  put(e.at("sub/inner.md"), "in a subfolder");
  e.answer = std::vector<Runbooks::Book>{book("scopes", 2), book("mods", 2, "you write a mod")};
  EXPECT_EQ(e.pass.run(), (RunbooksCompilePass::Report{2, 2, 0, 1, std::nullopt}));
  EXPECT_NE(slurp(e.at("scopes.md")).find("rev 2"), std::string::npos);
  EXPECT_NE(slurp(e.at("mods.md")).find("you write a mod"), std::string::npos);
  EXPECT_FALSE(fs::exists(e.at("retired.md")));
  EXPECT_TRUE(fs::exists(e.at("notes.txt")));
  EXPECT_TRUE(fs::exists(e.at("sub/inner.md")));

  // An empty library prunes every exported runbook, and only those.
  e.answer = std::vector<Runbooks::Book>{};
  EXPECT_EQ(e.pass.run(), (RunbooksCompilePass::Report{0, 0, 0, 2, std::nullopt}));
  EXPECT_TRUE(fs::exists(e.at("notes.txt")));
  EXPECT_TRUE(fs::exists(e.at("sub/inner.md")));
}

TEST(RunbooksExport, ALibraryThatDoesNotReadLeavesTheLastExportStanding) {
  Export e;
  e.answer = std::vector<Runbooks::Book>{book("scopes", 1)};
  e.pass.run();
  quorvan::testing::TempDir traces;
  engine::Trace::redirect((traces / "trace.log").string(), (traces / "daemon.log").string());
  engine::Trace::setEnabled(true);

  e.answer = Runbooks::Fault{Runbooks::Fault::Case::notInstalled, {}};
  e.pass.sweepAtBoot();
  e.pass.join();
  EXPECT_EQ(e.logged, std::vector<std::string>{
                          "runbooks: boot sweep \xE2\x80\x94 SKIPPED \xE2\x80\x94 runbooks aren't installed in this build"});
  EXPECT_NE(slurp(traces / "trace.log")
                .find("EXPORT SKIPPED \xE2\x80\x94 the library does not read (runbooks aren't installed in this build); "
                      "every exported file left standing"),
            std::string::npos);

  e.answer = Runbooks::Fault{Runbooks::Fault::Case::malformed, "mods"};
  auto report = e.pass.run();
  EXPECT_EQ(report.books + report.written + report.unchanged + report.pruned, 0);
  EXPECT_EQ(RunbooksCompilePass::line(report),
            "SKIPPED \xE2\x80\x94 the runbook 'mods' is damaged in this build \xE2\x80\x94 its header does not parse");
  EXPECT_TRUE(fs::exists(e.at("scopes.md")));
  engine::Trace::setEnabled(false);

  // A runbook that cannot be written is traced and the others still land.
  fs::create_directories(e.at("blocked.md"));
  e.answer = std::vector<Runbooks::Book>{book("blocked", 1), book("scopes", 1)};
  EXPECT_EQ(e.pass.run(), (RunbooksCompilePass::Report{2, 0, 1, 0, std::nullopt}));
}

TEST(RunbooksExport, TheShippedLibraryReadsWhole) {
  // The build tree carries the engine's bundle beside the test executables; when it is
  // found, every shipped runbook parses.
  auto shipped = RunbooksCompilePass::installed()();
  if (auto* fault = std::get_if<Runbooks::Fault>(&shipped)) {
    EXPECT_EQ(fault->kind, Runbooks::Fault::Case::notInstalled) << fault->message();
  } else {
    EXPECT_FALSE(std::get<std::vector<Runbooks::Book>>(shipped).empty());
  }
}

namespace {

// The runbooks this build ships, read as the daemon reads them.
std::vector<Runbooks::Book> shippedBooks() {
  auto answer = Runbooks::books(std::string(QUORVAN_SOURCE_DIR) + "/share/quorvan/Quorvan_QuorvanEngine.bundle/Runbooks");
  if (auto* fault = std::get_if<Runbooks::Fault>(&answer)) {
    ADD_FAILURE() << fault->message();
    return {};
  }
  return std::get<std::vector<Runbooks::Book>>(answer);
}

}  // namespace

// Every runbook an agent is sent to by the product's own texts ships, and the whole
// folder reads (one bad header would fail the export of every runbook).
TEST(ShippedRunbooks, EveryRunbookTheProductNamesShipsAndReads) {
  std::set<std::string> shipped;
  for (const auto& b : shippedBooks()) {
    shipped.insert(b.name);
    EXPECT_FALSE(b.body.empty()) << b.name;
  }
  // The texts that send agents to a runbook: the onboarding order, the unmapped-folder
  // card, the front-door card's orders and the standing preamble (the last two are
  // checked against these names in the MCP server's tests).
  for (const char* named :
       {"setup", "scopes", "rules", "shortcuts", "mods", "look-back", "optimize", "duplicates"})
    EXPECT_TRUE(shipped.count(named)) << named << ".md is named to agents and not shipped";
  // The onboarding ends when the user's onboarding memory says so: the setup runbook
  // has to tell the agent how to write it.
  for (const auto& b : shippedBooks()) {
    if (b.name == "setup") {
      EXPECT_NE(b.body.find("\"onboarding\""), std::string::npos);
      EXPECT_NE(b.body.find("\"phase\": \"done\""), std::string::npos);
    }
    // The unmapped-folder card sends agents to this section by name.
    if (b.name == "scopes") {
      EXPECT_NE(b.body.find("## What to say"), std::string::npos);
    }
  }
}
