// The cancel door between the journey and the menu-bar app, and the undo of what the
// local-model setup installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanKit/InstallUndo.h"
#include "QuorvanWire/ClientInstance.h"

using namespace quorvan;
using namespace quorvan::kit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace U = quorvan::kit::LocalModelsUndo;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

TEST(LocalModelsDoor, CancelPostsAndTheReceiptIsAwaited) {
  InProcessNotifier notifier;
  std::vector<Notification> seen;
  notifier.observe("dev.quorvan.quorvan.cancel-local-models", [&](const Notification& n) { seen.push_back(n); });
  LocalModelsDoor::postCancel(notifier);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Notification{"dev.quorvan.quorvan.cancel-local-models", std::nullopt, std::nullopt}));

  TempDir dir;
  const std::string receipt = LocalModelsDoor::receiptPath((dir / "support").string());
  EXPECT_EQ(receipt, (dir / "support/Quorvan/local-models-cancelled").string());
  EXPECT_EQ(LocalModelsDoor::receiptText(1740916805), "cancelled at 2025-03-02 12:00:05 +0000\n");
  EXPECT_FALSE(LocalModelsDoor::awaitReceipt(receipt, 0ms, 1ms));
  EXPECT_FALSE(LocalModelsDoor::awaitReceipt(receipt, 5ms, 1ms));

  std::thread writer([&] {
    std::this_thread::sleep_for(3ms);
    LocalModelsDoor::writeReceipt(receipt);
  });
  EXPECT_TRUE(LocalModelsDoor::awaitReceipt(receipt, 2000ms, 1ms));
  writer.join();
  struct stat st {};
  ASSERT_EQ(::stat(receipt.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(LocalModelsDoor::awaitReceipt(receipt, 0ms, 1ms));  // present: true at once

  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(LocalModelsDoor::awaitReceipt((dir / "dangling").string(), 0ms, 1ms));
  fs::create_directories(dir / "folder");
  EXPECT_TRUE(LocalModelsDoor::awaitReceipt((dir / "folder").string(), 0ms, 1ms));
}

TEST(LocalModelsUndo, PlansOnlyWhatTheSetupCreated) {
  U::Receipts none;
  EXPECT_TRUE(U::plan(none, {"/b"}).empty());
  EXPECT_TRUE(U::keeps(none).empty());
  EXPECT_TRUE(U::caveats(none).empty());
  EXPECT_FALSE(U::leavesNothingBehind(none));
  EXPECT_FALSE(U::leavesNothingBehind(std::nullopt));

  U::Receipts r;
  r.pulledModel = "gemma3:4b";
  r.agentPlist = "/h/.config/systemd/user/dev.quorvan.quorvan.ollama.service";
  r.runtimeDir = "/h/rt";
  r.asrCacheDir = "/h/asr";
  r.dirazDir = "/h/vad";
  r.ollama = LocalModelsProgress::OllamaInventory{"/h/.ollama/models", false, {}, 1};
  auto steps = U::plan(r, {"/h/.ollama/models/blobs/sha256-1-partial"});
  const std::vector<U::Step> want = {U::DeleteModel{"gemma3:4b"},
                                     U::BootoutAgent{*r.agentPlist, "dev.quorvan.quorvan.ollama"},
                                     U::RemoveFile{"/h/.ollama/models/blobs/sha256-1-partial"},
                                     U::RemoveDirectory{"/h/rt"},
                                     U::RemoveDirectory{"/h/asr"},
                                     U::RemoveDirectory{"/h/vad"},
                                     U::RemoveModelFolder{"/h/.ollama/models"}};
  EXPECT_EQ(steps, want);
  EXPECT_EQ(U::describe(steps)[0], "will ask Ollama to remove the naming model Quorvan downloaded (gemma3:4b)");
  EXPECT_EQ(U::describe(steps)[2], "a partly downloaded model file (sha256-1-partial)");
  EXPECT_TRUE(U::leavesNothingBehind(r));

  // The user's own model and folder stay.
  r.ollama->models = {"gemma3:4b"};
  r.ollama->folderExisted = true;
  steps = U::plan(r, {});
  EXPECT_EQ(steps.front(), (U::Step{U::BootoutAgent{*r.agentPlist, "dev.quorvan.quorvan.ollama"}}));
  EXPECT_EQ(steps.back(), (U::Step{U::RemoveDirectory{"/h/vad"}}));
  EXPECT_EQ(U::keeps(r), std::vector<std::string>{"your existing Ollama model stays (gemma3:4b)"});
  r.ollama->models = {"a", "b", "c"};
  EXPECT_EQ(U::keeps(r), std::vector<std::string>{"your 3 existing Ollama models stay"});
  r.ollama->models = {};
  EXPECT_EQ(U::keeps(r), std::vector<std::string>{"your Ollama folder stays; it was here before Quorvan"});

  U::Receipts pulledOnly;
  pulledOnly.pulledModel = "m";
  EXPECT_EQ(U::caveats(pulledOnly),
            std::vector<std::string>{"partly downloaded model files in your Ollama folder may remain"});
  EXPECT_EQ(U::plan(pulledOnly, {"/b"}), std::vector<U::Step>{U::DeleteModel{"m"}});  // no inventory: no blobs

  EXPECT_TRUE(U::isPartialBlobAfterStart("sha256-0a1b-partial", 10, 10));
  EXPECT_TRUE(U::isPartialBlobAfterStart("sha256-0a1b-partial-3", 11, 10));
  EXPECT_FALSE(U::isPartialBlobAfterStart("sha256-0a1b-partial", 9.999, 10));
  EXPECT_FALSE(U::isPartialBlobAfterStart("sha256-0a1b", 11, 10));
  EXPECT_FALSE(U::isPartialBlobAfterStart("manifest-partial", 11, 10));
  EXPECT_FALSE(U::isPartialBlobAfterStart("sha256-0a1b-partial", 11, std::nullopt));
}

TEST(LocalModelsUndo, PerformsEveryStepInOrderWhateverFails) {
  TempDir dir;
  const fs::path models = dir / "models";
  fs::create_directories(models / "blobs");
  writeFile(models / "blobs/sha256-b-partial", "x");
  writeFile(models / "blobs/sha256-a-partial", "x");
  writeFile(models / "blobs/sha256-c", "x");
  fs::create_directories(dir / "rt/bin");
  writeFile(dir / "rt/bin/ollama", "x");
  writeFile(dir / "agent.service", "[Unit]\n");
  fs::create_directories(dir / "outside");
  writeFile(dir / "outside/keep", "x");

  U::Receipts r;
  r.pulledModel = "m";
  r.agentPlist = (dir / "agent.service").string();
  r.runtimeDir = (dir / "rt").string();
  r.asrCacheDir = (dir / "rt/../outside").string();  // a damaged receipt
  r.dirazDir = (dir / "missing").string();
  r.ollama = LocalModelsProgress::OllamaInventory{models.string(), true, {}, 0};
  r.pullBeganAt = 0;
  EXPECT_EQ(U::partialBlobs(r), (std::vector<std::string>{(models / "blobs/sha256-a-partial").string(),
                                                          (models / "blobs/sha256-b-partial").string()}));
  U::Receipts noStart = r;
  noStart.pullBeganAt.reset();
  EXPECT_TRUE(U::partialBlobs(noStart).empty());

  FakeServiceManager services;
  std::vector<std::string> lines;
  U::Performer performer{&services, [](const std::string&) { return std::nullopt; },
                         [&](const std::string& l) { lines.push_back(l); }};
  const auto done = U::perform(U::planNow(r), performer);
  ASSERT_EQ(lines.size(), 7u);
  // What was carried out, for the words "Removed": no model no host deleted, no folder
  // that would not go or was never there.
  EXPECT_EQ(done, (std::vector<U::Step>{U::BootoutAgent{(dir / "agent.service").string(), "dev.quorvan.quorvan.ollama"},
                                        U::RemoveFile{(models / "blobs/sha256-a-partial").string()},
                                        U::RemoveFile{(models / "blobs/sha256-b-partial").string()},
                                        U::RemoveDirectory{(dir / "rt").string()}}));
  EXPECT_EQ(lines[0], "cancel-install: delete model m \u2192 no host answered");
  EXPECT_EQ(lines[1], "cancel-install: bootout dev.quorvan.quorvan.ollama \u2192 0, plist removed");
  EXPECT_EQ(lines[2], "cancel-install: removed " + (models / "blobs/sha256-a-partial").string());
  EXPECT_EQ(lines[4], "cancel-install: removed " + (dir / "rt").string());
  EXPECT_NE(lines[5].find("not removed (not a plain absolute path)"), std::string::npos);
  EXPECT_EQ(lines[6].rfind("cancel-install: " + (dir / "missing").string() + " not removed (", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "agent.service"));
  EXPECT_FALSE(fs::exists(dir / "rt"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep"));
  EXPECT_TRUE(fs::exists(models / "blobs/sha256-c"));
  EXPECT_EQ(services.calls(), std::vector<std::string>{"unregister dev.quorvan.quorvan.ollama.service"});
}

// The question and the alert name only what is on disk: a folder the setup never made
// (its receipt says where it would go) is neither to be removed nor removed; the model
// and the host's unit, which only their managers know of, stay listed.
TEST(LocalModelsUndo, OnDiskLeavesOutWhatTheSetupNeverMade) {
  TempDir dir;
  fs::create_directories(dir / "made");
  writeFile(dir / "partial", "x");
  const std::vector<U::Step> planned{U::DeleteModel{"m"},
                                     U::BootoutAgent{(dir / "never.service").string(), "label"},
                                     U::RemoveDirectory{(dir / "made").string()},
                                     U::RemoveDirectory{(dir / "never-made").string()},
                                     U::RemoveFile{(dir / "partial").string()},
                                     U::RemoveFile{(dir / "never-partial").string()},
                                     U::RemoveModelFolder{(dir / "never-models").string()}};
  EXPECT_EQ(U::onDisk(planned), (std::vector<U::Step>{U::DeleteModel{"m"},
                                                      U::BootoutAgent{(dir / "never.service").string(), "label"},
                                                      U::RemoveDirectory{(dir / "made").string()},
                                                      U::RemoveFile{(dir / "partial").string()}}));
  // A model the host deleted counts as removed; one no host answered for does not.
  for (const auto& [status, removed] : {std::pair{std::optional<int>(200), true}, {std::optional<int>(404), false},
                                        {std::optional<int>(), false}}) {
    U::Performer performer{nullptr, [status = status](const std::string&) { return status; },
                           [](const std::string&) {}};
    EXPECT_EQ(U::perform({U::DeleteModel{"m"}}, performer).size(), removed ? 1u : 0u) << status.value_or(-1);
  }
}

// Cancel install takes back what would start or record at the next login (the login item,
// the daemon's unit and its link, the terms receipt and setup's marks), lists exactly
// what is on disk, and keeps the memory, naming where it is; what is not there is not
// listed, and files beside them stay.
TEST(InstallUndo, RemovesWhatWouldStartOrRecordAndKeepsTheMemory) {
  TempDir dir;
  const std::string home = (dir / "home").string(), support = (dir / "home/.local/share").string();
  const std::string product = wire::ClientInstance::supportRoot(support);
  // The agents' config folder is the home's, and what the run had before is put back.
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  struct PutBack {
    const std::optional<std::string>& value;
    ~PutBack() { value ? ::setenv("XDG_CONFIG_HOME", value->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }
  } putBack{kept};
  const std::vector<std::string> planted{home + "/.config/autostart/dev.quorvan.quorvan.menubar.desktop",
                                         home + "/.config/systemd/user/dev.quorvan.quorvan.gateway.service",
                                         product + "/terms-agreed", product + "/recovery-key-passed",
                                         // What the recorder wrote into the agents' folder, and the
                                         // copies made of an agent's files plugging Quorvan in and out.
                                         home + "/.quorvan/runbooks/setup.md", home + "/.claude.json.quorvan-backup-20270103-101500",
                                         home + "/.claude/settings.json.quorvan-backup-20270103-101501"};
  for (const auto& p : planted) writeFile(p, "");
  writeFile(product + "/data.db", "store");
  writeFile(home + "/.config/autostart/other.desktop", "");
  // Beside them, the user's own: kept, and never listed.
  const std::vector<std::string> users{home + "/.quorvan/my-prompts.md", home + "/.claude.json.bak",
                                       home + "/.claude/settings.json"};
  for (const auto& p : users) writeFile(p, "mine");
  const auto items = InstallUndo::removes(home, support);
  std::vector<std::string> paths;
  for (const auto& i : items) paths.push_back(i.path);
  std::vector<std::string> listed = planted;
  listed[4] = home + "/.quorvan/runbooks";  // the folder Quorvan made there, whole
  EXPECT_EQ(paths, listed);
  EXPECT_NE(items[2].line.find("your agreement to the terms"), std::string::npos);
  EXPECT_NE(items[2].line.find(product + "/terms-agreed"), std::string::npos);
  EXPECT_EQ(InstallUndo::keeps(home, support).front(),
            "the memory recorded during setup, in " + product + " (delete that folder to remove it too)");
  std::vector<std::string> logged;
  EXPECT_EQ(InstallUndo::perform(items, [&](const std::string& l) { logged.push_back(l); }).size(), planted.size());
  for (const auto& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : users) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(product + "/data.db"));
  EXPECT_TRUE(fs::exists(home + "/.config/autostart/other.desktop"));
  EXPECT_TRUE(InstallUndo::removes(home, support).empty());
  fs::remove(product + "/data.db");
  EXPECT_TRUE(InstallUndo::keeps(home, support).empty());
}
