// Remove Quorvan over a home laid out as a user's: a real Claude Code wiring made by its
// connector over the user's own files, a signed install root, the service and login
// item, the runtime files, the agents' folder and the memory, beside things of the
// user's and of other programs that must stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/ClaudeCode/ClaudeCodeConnector.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanRemoval/Removal.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::removal {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

bool there(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// A user's home with Quorvan installed and used in every place it writes.
struct InstalledHome {
  testing::TempDir dir;
  fs::path home = dir / "home";
  fs::path root = dir / "home/.local";
  fs::path runtime = dir / "run";
  fs::path tmp = dir / "tmp";
  Places places;
  Seams seams;
  std::shared_ptr<kit::FakeServiceManager> services = std::make_shared<kit::FakeServiceManager>();
  testing::SigningKey key;
  std::map<std::string, std::string> userClaude;  // the user's own ~/.claude files before Quorvan
  std::vector<std::string> logged;

  InstalledHome() {
    places.home = home.string();
    places.configHome = (home / ".config").string();
    places.supportParent = (home / ".local/share").string();
    places.logsDir = (home / ".local/state/Quorvan").string();
    places.runtimeDir = runtime.string();
    places.tmpDir = tmp.string();
    places.installRoot = root.string();
    places.uid = static_cast<unsigned>(::getuid());
    fs::create_directories(runtime);
    fs::create_directories(tmp);

    // The user's Claude Code files, then Quorvan's wiring in them, by its connector.
    userClaude[(home / ".claude/settings.json").string()] = "{\n  \"theme\": \"dark\"\n}\n";
    userClaude[(home / ".claude.json").string()] = "{\"numStartups\": 3}\n";
    for (const auto& [path, bytes] : userClaude) writeFile(path, bytes);

    // The install: programs, a resource and install.json, all in its signed manifest.
    const std::vector<std::string> programs{"bin/quorvan-menu", "bin/quorvan-settings", "bin/quorvan-mcp",
                                            "bin/quorvan-hook", "libexec/quorvan/quorvan"};
    const std::vector<std::string> files{"share/quorvan/install.json", "share/quorvan/Quorvan_QuorvanSettings/terms.html"};
    nlohmann::json executables = nlohmann::json::array(), listed = nlohmann::json::array();
    for (const auto& p : programs) {
      writeFile(root / p, "#!/bin/sh\n# " + p + "\n");
      executables.push_back({{"identifier", "dev.quorvan.quorvan." + fs::path(p).filename().string()},
                             {"sha256", engine::Sha256::fileHex((root / p).string())},
                             {"path", p}});
    }
    for (const auto& p : files) {
      writeFile(root / p, "resource " + p);
      listed.push_back({{"path", p}, {"sha256", engine::Sha256::fileHex((root / p).string())}});
    }
    const std::string body = nlohmann::json{{"executables", executables}, {"files", listed}}.dump();
    writeFile(root / "share/quorvan/manifest.json", testing::manifestFile(key, body));
    writeFile(root / "share/quorvan/manifest.pub", testing::publicKeyHex(key) + "\n");
    writeFile(root / "share/applications/dev.quorvan.quorvan.menubar.desktop",
              "[Desktop Entry]\nExec=\"" + (root / "bin/quorvan-menu").string() + "\"\n");

    claude = std::make_shared<connectors::ClaudeCodeConnector>(places.home, places.supportParent, root.string());
    seams.connectors.push_back(claude);
    seams.services = services;
    seams.productProcesses = [] { return std::vector<int>{}; };
    seams.log = [this](const std::string& l) { logged.push_back(l); };
    seams.grace = std::chrono::milliseconds(100);

    // The service and login item, the terms receipt, the runtime files, the agents' folder, the memory.
    kit::ServiceDefinition unit{kit::LoginItems::daemonAgentUnitName(), (root / "libexec/quorvan/quorvan").string(),
                                "[Service]\n"};
    services->registerUnit(unit);
    writeFile(kit::LoginItems::daemonAgentUnitPath(places.home), "[Service]\n");
    writeFile(kit::LoginItems::autostartEntryPath(places.home), "[Desktop Entry]\n");
    writeFile(kit::TermsReceipt::path(places.supportParent), "");
    writeFile(runtime / "dev.quorvan.quorvan.gateway.stopped.json", "{}");
    writeFile(runtime / "Quorvan/dev.quorvan.quorvan.gateway.sock", "");
    writeFile(tmp / ("quorvan-" + std::to_string(places.uid)) / "dev.quorvan.quorvan.menubar.lock", "");
    writeFile(home / ".quorvan/mods/reading/notes.md", "the user is reading chapter 9");
    writeFile(home / ".local/share/Quorvan/data.db", "store");
    writeFile(home / ".local/state/Quorvan/quorvan.log", "log");
    writeFile(home / ".config/Quorvan/dev.quorvan.quorvan.menubar.json", "{}");
  }
  std::shared_ptr<connectors::ClaudeCodeConnector> claude;
};

// What is there after a removal, beside what must stay whatever is asked.
TEST(Removal, TakesEveryPlaceQuorvanWroteAndKeepsTheUsersAndOtherProgramsThings) {
  for (const bool withMemory : {true, false}) {
    SCOPED_TRACE(withMemory ? "with the memory" : "keeping the memory");
    InstalledHome h;
    ASSERT_EQ(h.claude->install().result, connectors::ConnectorOutcome::Result::changed);
    ASSERT_EQ(h.claude->scan().state, connectors::ConnectorState::connected);
    ASSERT_FALSE(agentFileCopies(h.places).empty()) << "Connect made no copy of the user's files";
    // Things that are not Quorvan's, each beside one that is.
    const std::vector<fs::path> stays{
        h.home / ".claude.json.bak",                          // the user's own copy
        h.home / ".quorvan-backup-notes",                     // no file's copy: no name before the mark
        h.runtime / "pulse/native",                           // another program's runtime file
        h.runtime / "quorvan-notes.txt",                      // not of the identifier family
        h.tmp / "quorvan-99999/keep",                         // another user's folder
        h.root / "bin/my-own-tool",                           // the user's program in the same root
        h.root / "share/quorvan/my-notes.txt",                // not listed in the manifest
        h.home / ".config/quorvan/dev-signing-key.pem",      // the build's key, not the memory's
        // Another copy of Quorvan of the same user, run where no runtime folder is set:
        // this install has one, so that folder is the other copy's.
        h.tmp / ("quorvan-" + std::to_string(h.places.uid)) / "dev.quorvan.quorvan.menubar.lock",
        h.home / ".quorvan/my-prompts.md",                    // the user's, in the agents' folder
    };
    for (const auto& p : stays) writeFile(p, "keep");
    // A listed file changed since it was installed is not the file Quorvan put there.
    writeFile(h.root / "bin/quorvan-hook", "the user's own hook now");

    writeFile(h.runtime / "keyring-add.lock", "");
    const auto asked = plan(h.places, h.seams);
    EXPECT_EQ(asked.othersInAgentsFolder, std::vector<std::string>{(h.home / ".quorvan/my-prompts.md").string()});

    const auto report = carryOut(h.places, h.seams, withMemory);

    for (const auto& p : stays) EXPECT_TRUE(there(p)) << p << " was removed";
    // What stays on purpose is named, with its path.
    ASSERT_EQ(report.kept.size(), 1u) << ::testing::PrintToString(report.kept);
    EXPECT_NE(report.kept[0].find((h.home / ".quorvan/my-prompts.md").string()), std::string::npos);
    // The copies, the ones Disconnect made as it took the entries out among them, are one line.
    EXPECT_EQ(std::count_if(report.removed.begin(), report.removed.end(),
                            [](const std::string& l) { return l.find("copies Quorvan made") != std::string::npos; }),
              1)
        << ::testing::PrintToString(report.removed);
    EXPECT_TRUE(there(h.root / "bin/quorvan-hook")) << "a changed listed file was removed";
    ASSERT_EQ(report.notRemoved.size(), 1u) << ::testing::PrintToString(report.notRemoved);
    EXPECT_NE(report.notRemoved[0].find("quorvan-hook"), std::string::npos);

    // The user's Claude Code files are as before Quorvan, and no copy of them is left.
    for (const auto& [path, bytes] : h.userClaude) EXPECT_EQ(readFile(path), bytes) << path;
    EXPECT_TRUE(agentFileCopies(h.places).empty());
    EXPECT_EQ(h.claude->scan().state, connectors::ConnectorState::found);

    const std::vector<fs::path> gone{
        h.root / "bin/quorvan-menu", h.root / "libexec/quorvan", h.root / "share/quorvan/install.json",
        h.root / "share/quorvan/manifest.json", h.root / "share/quorvan/Quorvan_QuorvanSettings",
        h.root / "share/applications/dev.quorvan.quorvan.menubar.desktop",
        kit::LoginItems::daemonAgentUnitPath(h.places.home), kit::LoginItems::autostartEntryPath(h.places.home),
        kit::TermsReceipt::path(h.places.supportParent), h.runtime / "dev.quorvan.quorvan.gateway.stopped.json",
        h.runtime / "Quorvan", h.runtime / "keyring-add.lock", h.home / ".quorvan/mods",
        h.home / ".config/autostart"};
    for (const auto& p : gone) EXPECT_FALSE(there(p)) << p << " is still there";
    const auto calls = h.services->calls();
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.find("unregister") != std::string::npos; }),
              calls.end())
        << ::testing::PrintToString(calls);

    const std::vector<fs::path> memory{h.home / ".local/share/Quorvan", h.home / ".local/state/Quorvan",
                                       h.home / ".config/Quorvan"};
    for (const auto& p : memory) EXPECT_EQ(there(p), !withMemory) << p;
  }
}

// Where the install has no runtime folder, the per-user temporary folder is its own and
// goes; a file of the user's in ~/.quorvan goes only when asked for, one named like a
// folder of Quorvan's ("rules") too, and the question names both; Quorvan's folders go.
TEST(Removal, TheTemporaryFolderGoesWithoutARuntimeFolderAndTheUsersFilesOnlyWhenAsked) {
  for (const bool withOthers : {false, true}) {
    SCOPED_TRACE(withOthers ? "the user's files ticked" : "the user's files kept");
    InstalledHome h;
    h.places.runtimeDir.clear();
    writeFile(h.home / ".quorvan/my-prompts.md", "mine");
    writeFile(h.home / ".quorvan/rules", "my own rules, in a file");
    writeFile(h.home / ".quorvan/runbooks/tools.md", "Quorvan's");
    const auto asked = plan(h.places, h.seams);
    const auto named = [&](const char* name) {
      return std::any_of(asked.othersInAgentsFolder.begin(), asked.othersInAgentsFolder.end(),
                         [&](const std::string& p) { return p == (h.home / ".quorvan" / name).string(); });
    };
    EXPECT_TRUE(named("my-prompts.md") && named("rules") && !named("runbooks"))
        << ::testing::PrintToString(asked.othersInAgentsFolder);
    const auto report = carryOut(h.places, h.seams, false, withOthers);
    EXPECT_FALSE(there(h.home / ".quorvan/runbooks"));
    EXPECT_EQ(there(h.home / ".quorvan/rules"), !withOthers);
    EXPECT_FALSE(there(h.tmp / ("quorvan-" + std::to_string(h.places.uid))));
    EXPECT_EQ(there(h.home / ".quorvan/my-prompts.md"), !withOthers);
    EXPECT_EQ(there(h.home / ".quorvan"), !withOthers);
    EXPECT_EQ(report.kept.empty(), withOthers) << ::testing::PrintToString(report.kept);
    EXPECT_TRUE(report.notRemoved.empty()) << ::testing::PrintToString(report.notRemoved);
  }
}

// A data folder that is a link to another disk: the question says where it leads and what
// there is not Quorvan's; with the memory, Quorvan's files there go (the store's word is
// nowhere on that disk after), the link goes, and what Quorvan did not make stays, named.
// Kept, all of it stays.
TEST(Removal, ALinkedDataFolderTakesQuorvansFilesWhereItLeadsAndNamesTheRest) {
  for (const bool withMemory : {true, false}) {
    SCOPED_TRACE(withMemory ? "with the memory" : "keeping the memory");
    InstalledHome h;
    const fs::path data = h.home / ".local/share/Quorvan";
    const fs::path disk = h.dir / "other-disk/Quorvan";
    fs::create_directories(disk.parent_path());
    fs::rename(data, disk);
    fs::create_symlink(disk, data);
    writeFile(disk / "data.db-wal", "the word heliotrope");
    writeFile(disk / "frames/1.webp", "heliotrope");
    writeFile(disk / "terms-agreed", "");
    writeFile(disk / "holiday.jpg", "the user's own");
    const auto asked = plan(h.places, h.seams);
    ASSERT_FALSE(asked.memoryGoes.empty());
    EXPECT_NE(asked.memoryGoes[0].find("a link to " + fs::canonical(disk).string()), std::string::npos)
        << asked.memoryGoes[0];
    EXPECT_NE(asked.memoryGoes[0].find("holiday.jpg"), std::string::npos) << asked.memoryGoes[0];

    const auto report = carryOut(h.places, h.seams, withMemory);
    EXPECT_TRUE(there(disk / "holiday.jpg"));
    EXPECT_EQ(there(data), !withMemory);
    for (const auto& name : {"data.db", "data.db-wal", "frames"}) EXPECT_EQ(there(disk / name), !withMemory) << name;
    EXPECT_EQ(std::any_of(report.kept.begin(), report.kept.end(),
                          [](const std::string& l) { return l.find("holiday.jpg") != std::string::npos; }),
              withMemory)
        << ::testing::PrintToString(report.kept);
    EXPECT_TRUE(report.notRemoved.empty()) << ::testing::PrintToString(report.notRemoved);
  }
}

// Where a data folder's link leads decides what goes: a folder of its own, reached by a
// relative link or through two links, loses Quorvan's files; the home, "/" or the folder
// holding the link lose nothing (a link made by mistake would otherwise take every
// database and "frames" folder there), only the link goes, and the question says so.
TEST(Removal, ALinkedDataFolderTakesOnlyFromAFolderOfItsOwn) {
  struct Case {
    const char* name;
    bool ownFolder;
  };
  for (const auto& c : {Case{"relative", true}, Case{"two links", true}, Case{"home", false}, Case{"root", false},
                        Case{"the link's own folder", false}}) {
    SCOPED_TRACE(c.name);
    InstalledHome h;
    const fs::path data = h.home / ".local/share/Quorvan";
    fs::path target;
    const std::string name = c.name;
    if (c.ownFolder) {
      target = h.dir / "other-disk/Quorvan";
      fs::create_directories(target.parent_path());
      fs::rename(data, target);
      if (name == "relative") {
        fs::create_symlink(fs::relative(target, data.parent_path()), data);
      } else {
        fs::create_symlink(target, h.dir / "hop");
        fs::create_symlink(h.dir / "hop", data);
      }
      writeFile(target / "frames/1.webp", "heliotrope");
    } else {
      fs::remove_all(data);
      target = name == "home" ? h.home : name == "root" ? fs::path("/") : data.parent_path();
      fs::create_symlink(target, data);
      if (name != "root") {
        writeFile(target / "notes.db", "the user's own");
        writeFile(target / "frames/holiday.webp", "the user's own");
      }
    }
    const auto asked = plan(h.places, h.seams);
    ASSERT_FALSE(asked.memoryGoes.empty());
    EXPECT_EQ(asked.memoryGoes[0].find("only the link goes") != std::string::npos, !c.ownFolder) << asked.memoryGoes[0];
    const auto report = carryOut(h.places, h.seams, true);
    EXPECT_FALSE(fs::is_symlink(data));
    if (c.ownFolder) {
      EXPECT_FALSE(there(target / "data.db"));
      EXPECT_FALSE(there(target / "frames"));
    } else if (name != "root") {
      EXPECT_TRUE(there(target / "notes.db"));
      EXPECT_TRUE(there(target / "frames/holiday.webp"));
    }
    EXPECT_EQ(std::any_of(report.kept.begin(), report.kept.end(),
                          [&](const std::string& l) { return l.rfind(fs::canonical(target).string() + ":", 0) == 0; }),
              !c.ownFolder)
        << ::testing::PrintToString(report.kept);
  }
}

// A root whose manifest does not verify keeps every file: nothing is removed by guess.
TEST(Removal, AnInstallWhoseManifestDoesNotVerifyKeepsItsPrograms) {
  InstalledHome h;
  testing::SigningKey other;
  writeFile(h.root / "share/quorvan/manifest.pub", testing::publicKeyHex(other) + "\n");
  const auto p = plan(h.places, h.seams);
  ASSERT_EQ(p.cannot.size(), 1u);
  const auto report = carryOut(h.places, h.seams, false);
  EXPECT_TRUE(there(h.root / "bin/quorvan-menu"));
  EXPECT_TRUE(there(h.root / "share/quorvan/install.json"));
  ASSERT_FALSE(report.notRemoved.empty());
  EXPECT_NE(report.notRemoved.back().find("does not verify"), std::string::npos) << report.notRemoved.back();
  EXPECT_FALSE(there(h.home / ".quorvan")) << "the rest of the removal did not go on";
}

// The question names what goes in each case, and nothing on a clean home fails.
TEST(Removal, ThePlanListsWhatGoesAndTheMemoryApart) {
  InstalledHome h;
  ASSERT_EQ(h.claude->install().result, connectors::ConnectorOutcome::Result::changed);
  const auto p = plan(h.places, h.seams);
  auto mentions = [](const std::vector<std::string>& lines, const std::string& word) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(word) != std::string::npos; });
  };
  EXPECT_TRUE(mentions(p.goes, "Claude Code"));
  EXPECT_TRUE(mentions(p.goes, "copies"));
  EXPECT_TRUE(mentions(p.goes, ".quorvan"));
  EXPECT_TRUE(mentions(p.goes, h.root.string()));
  EXPECT_TRUE(mentions(p.memoryGoes, "Quorvan store key"));
  EXPECT_TRUE(mentions(p.memoryGoes, h.places.logsDir));
  EXPECT_FALSE(mentions(p.goes, "store key"));
  EXPECT_TRUE(p.cannot.empty()) << ::testing::PrintToString(p.cannot);

  // Once removed, a second removal finds nothing to fail on.
  carryOut(h.places, h.seams, true);
  const auto again = carryOut(h.places, h.seams, true);
  EXPECT_TRUE(again.notRemoved.empty()) << ::testing::PrintToString(again.notRemoved);
}

}  // namespace
}  // namespace quorvan::removal
