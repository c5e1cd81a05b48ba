// Peer facts from a fixture /proc and a manifest signed in the test with a fresh
// Ed25519 key; one check against this process's own /proc entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanFoundations/Sha256.h"

using namespace quorvan;
using namespace quorvan::daemon;

namespace {

using quorvan::testing::bodyListing;
using quorvan::testing::manifestFile;
using quorvan::testing::SigningKey;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(InstallManifest, VerifiesOnlyItsOwnSignatureAndShape) {
  SigningKey key, other;
  std::string sha(64, 'a');
  std::string body = bodyListing("dev.quorvan.quorvan.menubar", sha);
  auto manifest = InstallManifest::verify(manifestFile(key, body), key.publicKey());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->identifierFor(sha), "dev.quorvan.quorvan.menubar");
  EXPECT_EQ(manifest->identifierFor(std::string(64, 'b')), std::nullopt);
  EXPECT_EQ(manifest->team(), InstallManifest::teamOf(key.publicKey()));
  EXPECT_EQ(manifest->team().size(), 20u);

  nlohmann::json tampered = nlohmann::json::parse(manifestFile(key, body));
  tampered["body"] = bodyListing("dev.quorvan.quorvan.menubar", std::string(64, 'b'));
  for (const std::string& bad : {manifestFile(key, body).substr(1), tampered.dump(), std::string("{}"),
                                 manifestFile(key, "{\"executables\":[{\"identifier\":\"x\",\"sha256\":\"AB\"}]}"),
                                 manifestFile(key, "[]")}) {
    EXPECT_FALSE(InstallManifest::verify(bad, key.publicKey())) << bad;
  }
  EXPECT_FALSE(InstallManifest::verify(manifestFile(key, body), other.publicKey()));
  EXPECT_FALSE(InstallManifest::verify(manifestFile(key, body), "short"));
}

TEST(PeerFacts, ReadFromProcAndTheManifest) {
  SigningKey key;
  quorvan::testing::TempDir dir;
  auto proc = dir.path() / "proc";
  write(proc / "41/exe", "the menubar binary");
  write(proc / "41/status", "Name:\tmenubar\nTracerPid:\t0\n");
  write(proc / "42/exe", "the menubar binary");
  write(proc / "42/status", "Name:\tmenubar\nTracerPid:\t977\n");
  write(proc / "43/exe", "some other program");
  write(proc / "43/status", "TracerPid:\t0\n");
  write(proc / "44/exe", "the menubar binary");  // no status
  write(proc / "45/status", "TracerPid:\t0\n");    // no executable
  auto manifest = InstallManifest::verify(
      manifestFile(key, bodyListing("dev.quorvan.quorvan.menubar", engine::Sha256::hex("the menubar binary"))),
      key.publicKey());
  ASSERT_TRUE(manifest);
  const std::string team = manifest->team();
  PeerFactsReader reader(manifest, proc.string(), 1000);
  auto peer = [](pid_t pid, uid_t uid = 1000) { return transport::PeerCredentials{pid, uid, 1000}; };

  const std::optional<std::string> menubar("dev.quorvan.quorvan.menubar");
  // What the reader learns of a readable peer of this user: its uid always, whether it
  // is traced, and the manifest's identifier and team when its executable is listed.
  auto read = [](bool signedOK, std::optional<std::string> id, std::optional<std::string> teamID, bool traced = false) {
    PeerFacts f{signedOK, std::move(id), std::move(teamID)};
    f.uid = 1000;
    f.traced = traced;
    return f;
  };
  EXPECT_EQ(reader.facts(peer(41)), read(true, menubar, team));
  EXPECT_EQ(reader.facts(peer(42)), read(false, menubar, team, true));  // being debugged
  EXPECT_EQ(reader.facts(peer(43)), read(false, std::nullopt, std::nullopt));  // not in the manifest
  EXPECT_EQ(reader.facts(peer(44)), PeerFacts::unreadable());
  EXPECT_EQ(reader.facts(peer(45)), PeerFacts::unreadable());
  EXPECT_EQ(reader.facts(peer(41, 1001)), PeerFacts::unreadable());  // another user, always refused
  EXPECT_EQ(PeerFactsReader(std::nullopt, proc.string(), 1000).facts(peer(41)), read(false, std::nullopt, std::nullopt));

  // A replaced executable is hashed again, not served from the cache.
  std::filesystem::remove(proc / "41/exe");
  write(proc / "41/exe", "a changed binary");
  EXPECT_EQ(reader.facts(peer(41)), read(false, std::nullopt, std::nullopt));
}

TEST(PeerFacts, ThisProcessThroughTheRealProc) {
  SigningKey key;
  std::string self = engine::Sha256::fileHex("/proc/self/exe");
  auto manifest =
      InstallManifest::verify(manifestFile(key, bodyListing("dev.quorvan.quorvan.tests", self)), key.publicKey());
  PeerFactsReader reader(manifest);
  auto facts = reader.facts(::getpid());
  EXPECT_EQ(facts.identifier, "dev.quorvan.quorvan.tests");
  EXPECT_EQ(facts.teamID, manifest->team());
  EXPECT_EQ(reader.ownTeamID(), manifest->team());
  EXPECT_EQ(PeerFactsReader(std::nullopt).ownTeamID(), std::nullopt);
}
