// Peer facts from a fixture /proc and a manifest signed in the test with a fresh
// Ed25519 key; one check against this process's own /proc entry.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <cstring>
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

constexpr std::uint64_t kStart = 4242;
// The daemon's mount namespace in a fixture /proc, and another one.
const std::string kOwnMounts = "mnt:[4026531840]", kOtherMounts = "mnt:[4026532999]";
const char* const kLibc = "/usr/lib/x86_64-linux-gnu/libc.so.6";

// An executable mapping of a file as the kernel lists it: its real device and inode.
std::string mapLine(const std::filesystem::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  char dev[32];
  std::snprintf(dev, sizeof dev, "%x:%x", major(st.st_dev), minor(st.st_dev));
  return "7e00-7e01 r-xp 00000000 " + std::string(dev) + " " + std::to_string(st.st_ino) + " " + file.string() + "\n";
}

void linkTo(const std::filesystem::path& path, const std::string& target) {
  std::filesystem::create_directories(path.parent_path());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::create_symlink(target, path);
}

// A fixture process: its stat line (started at kStart), an environment and maps that
// bring in nothing foreign, unless the case says otherwise, in the daemon's mount
// namespace unless `mounts` names another.
void process(const std::filesystem::path& proc, int pid, const std::string& maps = "",
             const std::string& environ = std::string("HOME=/home/u\0PATH=/usr/bin\0", 28),
             const std::string& mounts = kOwnMounts) {
  std::string stat = std::to_string(pid) + " (a (b) c) S";
  for (int field = 4; field <= 21; ++field) stat += " 0";
  stat += " " + std::to_string(kStart) + " 0 0\n";
  write(proc / std::to_string(pid) / "stat", stat);
  write(proc / std::to_string(pid) / "environ", environ);
  write(proc / std::to_string(pid) / "smaps",
        "55d0-55d1 r--p 00000000 00:00 0 \n" + mapLine(kLibc) + "7f02-7f03 rw-p 00000000 00:00 0 \n"
        "7ffd-7ffe r-xp 00000000 00:00 0 [vdso]\n" + maps);
  linkTo(proc / "self" / "ns" / "mnt", kOwnMounts);
  if (!mounts.empty()) linkTo(proc / std::to_string(pid) / "ns" / "mnt", mounts);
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
  for (int pid : {41, 42, 43, 44, 45}) process(proc, pid);
  auto peer = [](pid_t pid, uid_t uid = 1000) { return transport::PeerCredentials{pid, uid, 1000, kStart}; };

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
  // Another process behind the same pid, or a start that could not be read at accept.
  EXPECT_EQ(reader.facts(transport::PeerCredentials{41, 1000, 1000, kStart + 1}), PeerFacts::unreadable());
  EXPECT_EQ(reader.facts(transport::PeerCredentials{41, 1000, 1000, 0}), PeerFacts::unreadable());
  EXPECT_FALSE((ClientAuth{team, 1000}.admits(reader.facts(peer(41, 1001)))));
  EXPECT_EQ(PeerFactsReader(std::nullopt, proc.string(), 1000).facts(peer(41)), read(false, std::nullopt, std::nullopt));

  // A replaced executable is hashed again, not served from the cache.
  std::filesystem::remove(proc / "41/exe");
  write(proc / "41/exe", "a changed binary");
  EXPECT_EQ(reader.facts(peer(41)), read(false, std::nullopt, std::nullopt));
}

TEST(PeerFacts, ForeignCodeInTheEnvironmentOrTheMapsIsNeverValidlySigned) {
  SigningKey key;
  quorvan::testing::TempDir dir;
  auto proc = dir.path() / "proc";
  const std::string binary = "the menubar binary";
  const auto helper = dir.path() / "helper.so";  // a listed library outside the system folders
  write(helper, "a listed helper");
  const auto stranger = dir.path() / "stranger.so";
  write(stranger, "an unlisted library");
  nlohmann::json listing = nlohmann::json::parse(bodyListing("dev.quorvan.quorvan.menubar", engine::Sha256::hex(binary)));
  listing["executables"].push_back({{"identifier", "dev.quorvan.quorvan.helper"},
                                    {"sha256", engine::Sha256::hex("a listed helper")}});
  auto manifest = InstallManifest::verify(manifestFile(key, listing.dump()), key.publicKey());
  ASSERT_TRUE(manifest);
  PeerFactsReader reader(manifest, proc.string(), 1000);

  struct Case {
    std::string name;
    std::string maps;
    std::string environ;
    bool foreign;
    std::string mounts = kOwnMounts;
  };
  const std::string plainEnv("HOME=/home/u\0", 13);
  const std::string libm = "/usr/lib/x86_64-linux-gnu/libm.so.6";
  const std::vector<Case> cases{
      {"nothing foreign", "", plainEnv, false},
      {"a listed library", mapLine(helper), plainEnv, false},
      {"LD_PRELOAD", "", plainEnv + std::string("LD_PRELOAD=/usr/lib/x.so\0", 25), true},
      {"LD_AUDIT", "", std::string("LD_AUDIT=a\0", 11) + plainEnv, true},
      {"LD_LIBRARY_PATH", "", std::string("LD_LIBRARY_PATH=\0", 17), true},
      {"an unlisted library", mapLine(stranger), plainEnv, true},
      {"a deleted file", "7e00-7e01 r-xp 00000000 fd:01 99 /usr/lib/x.so (deleted)\n", plainEnv, true},
      {"a memfd", "7e00-7e01 r-xp 00000000 00:01 99 /memfd:x (deleted)\n", plainEnv, true},
      {"an unlisted file mapped without execute", "7e00-7e01 r--p 00000000 fd:01 99 /tmp/data\n", plainEnv, false},
      {"the kernel's own code pages", "7ffd-7ffe r-xp 00000000 00:00 0 [vdso]\nff60-ff61 --xp 00000000 00:00 0 [vsyscall]\n",
       plainEnv, false},
      {"an anonymous executable page", "7e00-7e01 r-xp 00000000 00:00 0\n", plainEnv, true},
      {"an anonymous page held writable and executable", "7e00-7e01 rwxp 00000000 00:00 0\n", plainEnv, true},
      {"an executable heap", "5600-5601 rwxp 00000000 00:00 0 [heap]\n", plainEnv, true},
      // A preload that copied its payload into a private writable copy of a system
      // library's pages: the file is the system's, the pages are not.
      {"a system library's pages held writable and executable",
       "7e00-7e01 rwxp 00000000 fd:01 1234 /usr/lib/x86_64-linux-gnu/libm.so.6\n", plainEnv, true},
      {"a system library's data pages held writable", "7e00-7e01 rw-p 00000000 fd:01 1234 /usr/lib/x86_64-linux-gnu/libm.so.6\n",
       plainEnv, false},
      {"a system library's code", "7e00-7e01 r-xp 00000000 fd:01 1234 /usr/lib/x86_64-linux-gnu/libm.so.6\n"
       "Size: 4 kB\nAnonymous: 0 kB\nVmFlags: rd ex mr mw me\n", plainEnv, false},
      // The same mode, but the pages were written before they were made executable again:
      // they are a private copy, no longer the library's.
      {"a system library's code written, then made executable",
       "7e00-7e01 r-xp 00000000 fd:01 1234 /usr/lib/x86_64-linux-gnu/libm.so.6\nSize: 4 kB\nAnonymous: 4 kB\n",
       plainEnv, true},
      {"a listed library's code written", mapLine(helper) + "Anonymous: 8 kB\n", plainEnv, true},
      // A preload that renamed LD_PRELOAD in its environment block, copied its payload to
      // an anonymous page and unmapped its own file: what is left to see is the page.
      {"a preload that hid itself", "7e00-7e01 r-xp 00000000 00:00 0\n",
       plainEnv + std::string("XX_PRELOAD=/tmp/hide.so\0", 24), true},
      // A program in a mount namespace of its own (unshare -Urm) can mount a folder of its
      // own over /usr/lib: there a system path is the system's only when its device and
      // inode are those of the file the daemon finds at that path.
      {"a system library's path over a file of its own, in a namespace of its own",
       "7e00-7e01 r-xp 00000000 00:2a 77 " + libm + "\n", plainEnv, true, kOtherMounts},
      {"the system's own library, in a namespace of its own", mapLine(libm), plainEnv, false, kOtherMounts},
      {"the system's own library, in a namespace that cannot be read", mapLine(libm), plainEnv, false, ""},
      {"an unlisted library, in a namespace of its own", mapLine(stranger), plainEnv, true, kOtherMounts},
  };
  int pid = 100;
  for (const auto& c : cases) {
    ++pid;
    write(proc / std::to_string(pid) / "exe", binary);
    write(proc / std::to_string(pid) / "status", "TracerPid:\t0\n");
    process(proc, pid, c.maps, c.environ, c.mounts);
    auto facts = reader.facts(transport::PeerCredentials{pid, 1000, 1000, kStart});
    EXPECT_EQ(facts.foreignCode, c.foreign) << c.name;
    EXPECT_EQ(facts.validlySigned, !c.foreign) << c.name;
    EXPECT_EQ((ClientAuth{manifest->team(), 1000}.admits(facts)), !c.foreign) << c.name;
  }
}

// A manifest that names its programs' paths: the same bytes run from anywhere else are
// an unlisted program, refused without reading them (an executable past the size bound
// is then not even looked at), and so is a library mapped from outside those paths.
TEST(PeerFacts, OnlyTheManifestsPathsAreListed) {
  SigningKey key;
  quorvan::testing::TempDir dir;
  const auto root = dir.path() / "install";
  write(root / "bin/quorvan-mcp", "the mcp binary");
  write(dir.path() / "elsewhere/quorvan-mcp", "the mcp binary");
  {
    std::ofstream(dir.path() / "elsewhere/huge", std::ios::binary) << "x";
  }
  std::filesystem::resize_file(dir.path() / "elsewhere/huge", PeerFactsReader::kMaxExecutableBytes + 1);
  const std::string body =
      nlohmann::json{{"executables",
                      {{{"identifier", "dev.quorvan.quorvan.quorvan-mcp"},
                        {"sha256", engine::Sha256::hex("the mcp binary")},
                        {"path", "bin/quorvan-mcp"}}}}}
          .dump();
  auto manifest = InstallManifest::verify(manifestFile(key, body), key.publicKey());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->listedPaths(), std::nullopt) << "not placed at a root yet";
  manifest->placeAt(root.string());
  ASSERT_TRUE(manifest->listedPaths());
  EXPECT_EQ(*manifest->listedPaths(), std::set<std::string>{std::filesystem::canonical(root / "bin/quorvan-mcp").string()});

  auto proc = dir.path() / "proc";
  struct Case {
    pid_t pid;
    std::filesystem::path exe;
    bool listed;
  };
  const Case cases[] = {
      {51, root / "bin/quorvan-mcp", true},
      {52, dir.path() / "elsewhere/quorvan-mcp", false},
      {53, dir.path() / "elsewhere/huge", false},
  };
  PeerFactsReader reader(manifest, proc.string(), 1000);
  for (const auto& c : cases) {
    process(proc, c.pid);
    write(proc / std::to_string(c.pid) / "status", "TracerPid:\t0\n");
    write(proc / std::to_string(c.pid) / "smaps", "");
    std::filesystem::create_symlink(std::filesystem::canonical(c.exe), proc / std::to_string(c.pid) / "exe");
    auto facts = reader.facts(transport::PeerCredentials{c.pid, 1000, 1000, kStart});
    EXPECT_EQ(facts.validlySigned, c.listed) << c.exe;
    EXPECT_EQ(facts.uid, 1000u) << c.exe << ": judged, not unreadable";
    if (c.listed) {
      EXPECT_EQ(facts.identifier, "dev.quorvan.quorvan.quorvan-mcp");
    }
  }

  // Paths must stay under the root.
  for (const char* bad : {"/usr/bin/quorvan-mcp", "../bin/quorvan-mcp", ""}) {
    const std::string b = nlohmann::json{{"executables",
                                          {{{"identifier", "dev.quorvan.quorvan.x"},
                                            {"sha256", engine::Sha256::hex("x")},
                                            {"path", bad}}}}}
                              .dump();
    EXPECT_FALSE(InstallManifest::verify(manifestFile(key, b), key.publicKey())) << bad;
  }
}

TEST(PeerFacts, AnExecutableOverTheSizeBoundIsRefusedUnread) {
  quorvan::testing::TempDir dir;
  auto proc = dir.path() / "proc";
  process(proc, 41);
  write(proc / "41/status", "TracerPid:\t0\n");
  {
    std::ofstream(proc / "41/exe", std::ios::binary) << "x";
  }
  std::filesystem::resize_file(proc / "41/exe", PeerFactsReader::kMaxExecutableBytes + 1);  // sparse: nothing to read
  PeerFactsReader reader(std::nullopt, proc.string(), 1000);
  EXPECT_EQ(reader.facts(transport::PeerCredentials{41, 1000, 1000, kStart}), PeerFacts::unreadable());
}

TEST(PeerFacts, ThisProcessThroughTheRealProc) {
#if defined(__SANITIZE_ADDRESS__)
  // The instrumented test program is larger than the bound on an executable hashed for
  // admission, so it is refused as it should be.
  if (std::filesystem::file_size("/proc/self/exe") > static_cast<std::uintmax_t>(PeerFactsReader::kMaxExecutableBytes))
    GTEST_SKIP() << "this AddressSanitizer build's test program is over the admission size bound";
#endif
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

// Real processes, forked from this listed test program, that map a system library: one
// that only maps its code and reads it is admitted; one that maps its pages writable,
// copies code in and makes them executable again (its maps then read "r-xp libm") is
// refused, as is one that keeps them writable and executable.
TEST(PeerFacts, ALibraryPageWrittenThenMadeExecutableIsForeignInARealProcess) {
#if defined(__SANITIZE_ADDRESS__)
  if (std::filesystem::file_size("/proc/self/exe") > static_cast<std::uintmax_t>(PeerFactsReader::kMaxExecutableBytes))
    GTEST_SKIP() << "this AddressSanitizer build's test program is over the admission size bound";
#endif
  const char* libm = "/usr/lib/x86_64-linux-gnu/libm.so.6";
  if (::access(libm, R_OK) != 0) GTEST_SKIP() << "no " << libm << " here";
  SigningKey key;
  auto manifest = InstallManifest::verify(
      manifestFile(key, bodyListing("dev.quorvan.quorvan.tests", engine::Sha256::fileHex("/proc/self/exe"))),
      key.publicKey());
  ASSERT_TRUE(manifest);
  PeerFactsReader reader(manifest);
  enum class Pages { readOnly, writtenThenExecutable, writableAndExecutable };
  struct Case {
    const char* name;
    Pages pages;
    bool admitted;
  };
  const Case cases[] = {
      {"maps libm's code and reads it", Pages::readOnly, true},
      {"writes libm's pages, then makes them executable", Pages::writtenThenExecutable, false},
      {"holds libm's pages writable and executable", Pages::writableAndExecutable, false},
  };
  for (const auto& c : cases) {
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only calls that are safe after fork in a threaded program.
      ::close(ready[0]);
      ::close(hold[1]);
      const int fd = ::open(libm, O_RDONLY | O_CLOEXEC);
      const long page = ::sysconf(_SC_PAGESIZE);
      char ok = 0;
      if (fd >= 0) {
        const int prot = c.pages == Pages::readOnly ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE;
        void* at = ::mmap(nullptr, static_cast<std::size_t>(page), prot, MAP_PRIVATE, fd, 0);
        if (at != MAP_FAILED) {
          volatile char seen = *static_cast<volatile char*>(at);
          (void)seen;
          ok = 1;
          if (c.pages != Pages::readOnly) {
            // The code copied in: a return instruction at the start of the page.
            static_cast<volatile unsigned char*>(at)[0] = 0xC3;
            const int after = c.pages == Pages::writtenThenExecutable ? PROT_READ | PROT_EXEC
                                                                      : PROT_READ | PROT_WRITE | PROT_EXEC;
            if (::mprotect(at, static_cast<std::size_t>(page), after) != 0) ok = 0;
          }
        }
      }
      (void)!::write(ready[1], &ok, 1);
      char wait;
      (void)!::read(hold[0], &wait, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1) << c.name;
    ASSERT_EQ(ok, 1) << c.name << ": the child could not map the library";
    const auto facts = reader.facts(child);
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(facts.identifier, "dev.quorvan.quorvan.tests") << c.name;
    EXPECT_EQ(facts.foreignCode, !c.admitted) << c.name;
    EXPECT_EQ(facts.validlySigned, c.admitted) << c.name;
    EXPECT_EQ((ClientAuth{manifest->team(), static_cast<unsigned>(::geteuid())}.admits(facts)), c.admitted) << c.name;
  }
}

namespace {

// Writes the whole text to a /proc file; only calls that are safe after fork.
bool writeAll(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t n = std::strlen(text);
  const bool ok = ::write(fd, text, n) == static_cast<ssize_t>(n);
  ::close(fd);
  return ok;
}

}  // namespace

// Real processes of the same user, forked from this listed test program into a user and
// mount namespace of their own, as `unshare -Urm` makes them: one that mounts a folder of
// its own over a system library folder and maps a file from there is refused, though
// the path reads as the system's; one that maps the system's own library is admitted.
TEST(PeerFacts, ASystemLibraryPathMountedOverInANamespaceOfItsOwnIsForeign) {
#if defined(__SANITIZE_ADDRESS__)
  if (std::filesystem::file_size("/proc/self/exe") > static_cast<std::uintmax_t>(PeerFactsReader::kMaxExecutableBytes))
    GTEST_SKIP() << "this AddressSanitizer build's test program is over the admission size bound";
#endif
  const char* folder = "/usr/lib/x86_64-linux-gnu/gconv";
  const char* libm = "/usr/lib/x86_64-linux-gnu/libm.so.6";
  if (::access(folder, R_OK) != 0 || ::access(libm, R_OK) != 0) GTEST_SKIP() << "no " << folder << " here";
  SigningKey key;
  auto manifest = InstallManifest::verify(
      manifestFile(key, bodyListing("dev.quorvan.quorvan.tests", engine::Sha256::fileHex("/proc/self/exe"))),
      key.publicKey());
  ASSERT_TRUE(manifest);
  PeerFactsReader reader(manifest);
  const std::string planted = std::string(folder) + "/libplanted.so";
  struct Case {
    const char* name;
    bool mountOver;
    std::string maps;
    bool admitted;
  };
  const Case cases[] = {
      {"maps a file of its own from a folder it mounted over the system's", true, planted, false},
      {"maps the system's own library", false, libm, true},
  };
  char uidMap[64], gidMap[64];
  std::snprintf(uidMap, sizeof uidMap, "0 %u 1\n", static_cast<unsigned>(::geteuid()));
  std::snprintf(gidMap, sizeof gidMap, "0 %u 1\n", static_cast<unsigned>(::getegid()));
  for (const auto& c : cases) {
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      char ok = 0;  // 0: mapped; 1: no namespace here; 2: failed
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        ok = 1;
      } else if (!writeAll("/proc/self/setgroups", "deny") || !writeAll("/proc/self/uid_map", uidMap) ||
                 !writeAll("/proc/self/gid_map", gidMap)) {
        ok = 2;
      } else {
        ok = 2;
        bool placed = true;
        if (c.mountOver) {
          placed = ::mount("none", folder, "tmpfs", 0, nullptr) == 0;
          const int out = placed ? ::open(c.maps.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755) : -1;
          static const char page[4096] = {static_cast<char>(0xC3)};
          placed = out >= 0 && ::write(out, page, sizeof page) == static_cast<ssize_t>(sizeof page);
          if (out >= 0) ::close(out);
        }
        const int fd = placed ? ::open(c.maps.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd >= 0 && ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) != MAP_FAILED) ok = 0;
      }
      (void)!::write(ready[1], &ok, 1);
      char wait;
      (void)!::read(hold[0], &wait, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char ok = 2;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1) << c.name;
    const auto facts = ok == 0 ? reader.facts(child) : PeerFacts{};
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (ok == 1) GTEST_SKIP() << "this system makes no user namespaces for an unprivileged program";
    ASSERT_EQ(ok, 0) << c.name << ": the child could not map its library";
    EXPECT_EQ(facts.identifier, "dev.quorvan.quorvan.tests") << c.name;
    EXPECT_EQ(facts.foreignCode, !c.admitted) << c.name;
    EXPECT_EQ((ClientAuth{manifest->team(), static_cast<unsigned>(::geteuid())}.admits(facts)), c.admitted) << c.name;
  }
}

TEST(PeerFacts, TheConnectionMustBeHeldThroughADescriptorMadeSinceTheLastExec) {
  SigningKey key;
  quorvan::testing::TempDir dir;
  auto proc = dir.path() / "proc";
  const std::string binary = "the menubar binary";
  auto manifest = InstallManifest::verify(
      manifestFile(key, bodyListing("dev.quorvan.quorvan.menubar", engine::Sha256::hex(binary))), key.publicKey());
  ASSERT_TRUE(manifest);
  PeerFactsReader reader(manifest, proc.string(), 1000);
  constexpr std::uint64_t kEnd = 5150;

  // A descriptor: where its link points, and its open flags as fdinfo prints them (octal;
  // 02000000 is close-on-exec).
  struct Descriptor {
    std::string target;
    std::string flags;
  };
  struct Case {
    std::string name;
    std::vector<Descriptor> descriptors;
    std::uint64_t peerEnd;
    bool admitted;
  };
  const std::string ours = "socket:[" + std::to_string(kEnd) + "]";
  const std::vector<Case> cases{
      {"held, close-on-exec", {{"/dev/null", "0100000"}, {ours, "02000002"}}, kEnd, true},
      {"held twice, one copy made since the exec", {{ours, "02"}, {ours, "02000002"}}, kEnd, true},
      {"held only through a copy that crossed an exec", {{ours, "02"}}, kEnd, false},
      {"not held: the connection is with another process", {{"socket:[77]", "02000002"}}, kEnd, false},
      {"flags that cannot be read", {{ours, ""}}, kEnd, false},
      {"the kernel could not name the peer's end", {{ours, "02000002"}}, 0, false},
  };
  int pid = 200;
  for (const auto& c : cases) {
    ++pid;
    const auto folder = proc / std::to_string(pid);
    write(folder / "exe", binary);
    write(folder / "status", "TracerPid:\t0\n");
    process(proc, pid);
    std::filesystem::create_directories(folder / "fd");
    int n = 3;
    for (const auto& d : c.descriptors) {
      std::filesystem::create_symlink(d.target, folder / "fd" / std::to_string(n));
      write(folder / "fdinfo" / std::to_string(n), "pos:\t0\n" + (d.flags.empty() ? "" : "flags:\t" + d.flags + "\n"));
      ++n;
    }
    auto pinned = reader.admit(transport::PeerCredentials{pid, 1000, 1000, kStart}, -1, c.peerEnd);
    EXPECT_EQ(pinned.facts.validlySigned, c.admitted) << c.name;
    EXPECT_EQ(pinned.pin.has_value(), c.admitted) << c.name;
  }
  // Without a connection to check (a process looked up by its id), no descriptor is asked for.
  EXPECT_TRUE(reader.facts(transport::PeerCredentials{pid, 1000, 1000, kStart}).validlySigned);

  // Before each request the admitted process must still hold its end: passed to another
  // process and closed here (its slot perhaps reused) it is not the asker; moved to
  // another descriptor it still is.
  const auto fd = proc / std::to_string(201) / "fd";
  auto pinned = reader.admit(transport::PeerCredentials{201, 1000, 1000, kStart}, -1, kEnd);
  ASSERT_TRUE(pinned.pin);
  EXPECT_TRUE(reader.stillSame(*pinned.pin));
  std::filesystem::remove(fd / "4");
  std::filesystem::create_symlink("socket:[77]", fd / "4");
  EXPECT_FALSE(reader.stillSame(*pinned.pin)) << "the end is held nowhere";
  std::filesystem::create_symlink(ours, fd / "9");
  EXPECT_TRUE(reader.stillSame(*pinned.pin)) << "the end is held through another descriptor";
}

// The hash cache outlives a touch of the executable (which its owner may repeat each
// millisecond) but never a change of its bytes at its head or its tail, nor of its size.
TEST(PeerFacts, ATouchKeepsTheCachedHashAndAChangedExecutableIsHashedAgain) {
  SigningKey key;
  quorvan::testing::TempDir dir;
  auto proc = dir.path() / "proc";
  std::string binary(3 * 4096 + 100, 'b');
  binary.replace(0, 4, "\x7F" "ELF");
  auto manifest = InstallManifest::verify(
      manifestFile(key, bodyListing("dev.quorvan.quorvan.menubar", engine::Sha256::hex(binary))), key.publicKey());
  ASSERT_TRUE(manifest);
  PeerFactsReader reader(manifest, proc.string(), 1000);
  process(proc, 61);
  write(proc / "61/status", "TracerPid:\t0\n");
  const auto exe = proc / "61/exe";
  auto rewrite = [&](std::size_t at, char byte) {
    std::fstream f(exe, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(byte);
  };
  auto listed = [&] { return reader.facts(transport::PeerCredentials{61, 1000, 1000, kStart}).validlySigned; };

  struct Case {
    std::string name;
    std::function<void()> change;
    bool listed;
  };
  const std::vector<Case> cases{
      {"as installed", [] {}, true},
      {"touched", [&] { std::filesystem::last_write_time(exe, std::filesystem::file_time_type::clock::now()); }, true},
      {"changed at its head", [&] { rewrite(10, 'x'); }, false},
      {"put back", [&] { rewrite(10, 'b'); }, true},
      {"changed at its tail", [&] { rewrite(binary.size() - 1, 'x'); }, false},
      {"put back again", [&] { rewrite(binary.size() - 1, 'b'); }, true},
      {"grown", [&] { std::ofstream(exe, std::ios::binary | std::ios::app) << "more"; }, false},
  };
  write(exe, binary);
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(listed(), c.listed) << c.name;
  }
}
