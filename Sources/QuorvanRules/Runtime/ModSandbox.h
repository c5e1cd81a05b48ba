// ModSandbox: the sandbox each mod run's agent starts in, made with the kernel's
// namespaces by bubblewrap (`bwrap`), which an unprivileged user may run where user
// namespaces are on.
//
// Inside, the agent has a user namespace of its own with every capability dropped (as
// root too: it can mount nothing and reach nothing a capability would give), a process
// namespace of its own (it sees, signals and traces no other process), and no session
// bus, keyring, ssh or gpg agent. The system's folders read as they are; the places
// where the user keeps what is theirs and programs keep their sockets start empty: the
// home, /tmp, /var/tmp, /run (and /var/run). Into them is bound only what the run needs,
// given by list, never by hiding a list of dangers: the programs it starts (Quorvan's
// install, the agent's command and the folders on its PATH) read-only; the run's own
// folder and, for Claude Code, the one transcripts folder of this run, writable; the
// agent's settings as private copies in the run's folder, which end with it; the mod's
// own folder read-only with its receipts hidden; the folders and files the mod says it
// reads (its reads: line), each judged at the run as the place it names (never the
// home, a hidden place of it or what holds one) and given read-only, every Unix socket
// found in it at the run's start covered; and the gateway socket of mod runs, bound in
// where the run's quorvan-mcp looks for it. Nothing else of the home exists inside, so
// no credential, socket or other project is there to find however big the home is, and
// no socket made there later appears. Quorvan's data folder, logs and store file stay
// covered wherever a bind would show them again. Where the kernel can scope them
// (Landlock), the agent also can neither dial another program's abstract socket (the X
// server listens on one) nor signal a process outside its sandbox; and where it has the
// right over sockets named by a path, the run's first program (the confiner) keeps it
// from every one but the gateway's and its proxy's, one made during the run in a folder
// it reads included. What reads: names is bound from a descriptor opened as it was
// judged, so nothing renamed or relinked before the bind changes what the run reads.
//
// The daemon makes one ModSandbox at start (`live`, which tries bwrap once) and the
// scheduler asks it to confine each run's spawn. Where no sandbox can be made,
// `trouble` says why and what would let one; `reaches` says, in the board's words, what
// a run reaches from what the sandbox gives it. Immutable once made; safe from any
// thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanRules/Runtime/ModLandlock.h"
#include "QuorvanRules/Runtime/ModNetProxy.h"
#include "QuorvanRules/Runtime/ModRefusals.h"
#include "QuorvanRules/Runtime/ModSpawn.h"

namespace quorvan::rules {

// The places the sandbox hides, opens or binds, as this computer names them.
struct ModSandboxPlaces {
  std::string home;
  std::string configHome, dataHome, stateHome, cacheHome;  // the XDG folders in force
  std::string runtimeDir;                                   // the daemon's; empty when none
  // Quorvan's own folders and files that no run may touch: the data folder (with the
  // store), the logs, the harness scratch root of other runs, a store file kept elsewhere.
  std::vector<std::string> hidden;
  // The folder holding the gateway socket a run's quorvan-mcp dials, as the daemon
  // serves it, and the folder where quorvan-mcp looks for it inside the sandbox (under
  // the sandbox's own /tmp, as a program given no runtime folder looks).
  std::string gatewayFolder;
  std::string gatewayFolderInside;
  std::string modsRoot;  // ~/.quorvan/mods: the mod's own folder is under it
  // ~/.quorvan/harness: each run's own folder is under it, named by the run's id.
  std::string runsScratch;
  // The user's agent sockets and keys kept elsewhere than ~/.ssh and ~/.gnupg (the
  // folder of SSH_AUTH_SOCK, GNUPGHOME): hidden.
  std::vector<std::string> keys;
  // Install roots whose programs a run starts (Quorvan's own): their bin, libexec/quorvan
  // and share/quorvan folders are given read-only (the root itself when it has none).
  std::vector<std::string> readable;
  // Further folders every run may write (a test's record of what its agent saw).
  std::vector<std::string> shared;
  // The network: each agent's proxy (a run of an agent with none has no network at all),
  // and the forwarder started inside the sandbox that hands the agent's connections to
  // it (socat); none found: no sandbox can be made.
  std::map<ModHarness, std::shared_ptr<ModNetProxy>> proxies;
  std::string forwarder;
  // What the proxies refused, per host, for the board.
  std::shared_ptr<ModRefusals> refusals;
  // The run's first program inside the sandbox (quorvan-run-confine), which confines it
  // with the kernel's Landlock before the agent starts; empty or missing: none, and the
  // board says what that leaves reachable.
  std::string confiner;
  // What the kernel's Landlock offers; none: read from this kernel when the sandbox is made.
  std::optional<ModLandlock::Kernel> landlock;
};

class ModSandbox {
 public:
  // `bwrap` empty or `trouble` non-empty: no sandbox can be made. `scoped`: the kernel
  // scopes abstract sockets and signals to the sandbox (Landlock). `overlays`: bwrap can
  // lay a private, writable copy over a folder (else OpenCode's package cache is only
  // read-only).
  ModSandbox(std::string bwrap, std::string trouble, bool scoped, ModSandboxPlaces places, bool overlays = true);

  // Finds bwrap on PATH (or where it is usually installed) and makes one sandbox, with a
  // network of its own, that runs /bin/true, bounded to a few seconds. No forwarder, or a
  // proxy that could not listen, is a trouble too: a run would have no way to its model.
  static std::shared_ptr<ModSandbox> live(ModSandboxPlaces places);

  // What an administrator can do, from what bwrap said when it could not make one.
  static std::string advice(const std::string& said);

  // Why no sandbox can be made, and what would let one; empty when one can.
  const std::string& trouble() const { return trouble_; }
  bool scoped() const { return scoped_; }
  // Whether a run is kept by the kernel from every Unix socket named by a path but the
  // gateway's and its proxy's (its confiner is there and the kernel has the right for it).
  bool confinesSockets() const;

  // The spawn started inside the sandbox: bwrap with the run's layout, then the agent's
  // command as it was. `modSlug` names the mod whose folder the agent reads (and whose
  // receipts it cannot); `runID` the run, whose own folder under `runsScratch` holds
  // the private copies made for it and goes with it; `reads` the absolute paths the
  // mod says it reads. Throws ModSpawnFailed, in words, where one of them is refused as
  // it is bound (changed since the caller judged it): a run is never started quietly
  // without a place its mod reads.
  ModSpawn confine(const ModSpawn& spawn, const std::string& modSlug, const std::string& runID = "",
                   const std::vector<std::string>& reads = {}) const;

  // bwrap's arguments for one run (before "--" and the agent's command). The places the
  // mod reads are bound by descriptor (ModSpawn::heldBase on), which `held`, when given,
  // receives; without it they are closed on return. What the judgement refuses is not
  // bound, and is said in `refused` when given.
  std::vector<std::string> arguments(const ModSpawn& spawn, const std::string& modSlug, const std::string& runID = "",
                                     const std::vector<std::string>& reads = {},
                                     std::shared_ptr<const ModHeldDescriptors>* held = nullptr,
                                     std::vector<std::string>* refused = nullptr) const;

  // The folder Claude Code keeps the transcripts of a session started in `folder` under
  // ~/.claude/projects (exact for names of up to 200 characters, which Claude Code keeps
  // whole).
  static std::string claudeProjectName(const std::string& folder);
  // The transcripts Claude Code's runs left for the tailer, which reads only files
  // changed within its enrolment window (48 hours): each run's folder is removed at a
  // later run's start once its newest file is older than that and a day, so runs leave
  // nothing that grows. Removes only folders named as a run's are.
  static constexpr long long transcriptsKeptSeconds = 72 * 3600;
  static void sweepTranscripts(const std::string& home, long long olderThanSeconds);
  // How many run folders old enough to go one start looks into (their own time tells
  // which: a folder changed lately is kept without a look).
  static constexpr std::size_t sweepFoldersLooked = 256;
  // The folder a Claude Code run starts in, inside its sandbox: short whatever the home,
  // so that its transcripts folder is named exactly.
  static std::string claudeWorkFolder(const std::string& runID);

  // Where the agent's proxy variables point inside the sandbox, and where the proxy's
  // socket is bound in.
  static constexpr int proxyPort = 3128;
  static constexpr const char* proxySocketInside = "/run/quorvan-proxy.sock";

  // The hosts (host, port) an agent of this harness needs for its model: its maker's API
  // hosts, and the model server its settings or the daemon's environment name (Claude
  // Code's ANTHROPIC_BASE_URL, Codex's OPENAI_BASE_URL, OpenCode's providers' baseURL).
  // Read anew at each call, so a changed setting holds for the next connection.
  static std::vector<std::pair<std::string, int>> modelHosts(ModHarness harness, const ModSandboxPlaces& at);
  // How far an agent of this harness may reach host:port: by a tunnel where its model is
  // named by an https:// address (or is its maker's API), by judged requests only where
  // by an http:// one, else not at all.
  static ModNetReach modelReach(ModHarness harness, const ModSandboxPlaces& at, const std::string& host, int port);

  // What of a mod's reads: line a run is given: each path as the kernel resolves it, now
  // (a link changed since the mod was compiled is followed anew), with the Unix sockets
  // and named pipes found in it at this moment (`sockets`), each covered in the run; and, in words, each path refused
  // (the home, a hidden place or what holds one, a place no run is given, a folder too big
  // to look through for sockets), which is given none of.
  struct GivenReads {
    std::vector<std::string> paths;
    // Beside each path, where the mod names it ("~" expanded, "." and trailing slashes
    // dropped), when that differs: a link to it there, so the run finds it as named.
    std::vector<std::string> namedAt;
    std::vector<std::string> sockets;
    std::vector<std::string> refused;
    // Beside each path, the place itself, opened as it was judged (no link on the way, the
    // same folder or file): what the sandbox binds, whatever is renamed or relinked later.
    std::shared_ptr<ModHeldDescriptors> held = std::make_shared<ModHeldDescriptors>();
  };
  GivenReads givenReads(const std::vector<std::string>& written) const;
  // How many entries of one read's folder are looked through for sockets at a run's start.
  static constexpr std::size_t readEntriesLooked = 100000;

  // What a run reaches, sentence by sentence, from what this sandbox gives it (or, when
  // none can be made, what a run allowed to run without one reaches).
  std::vector<std::string> reaches() const;

  // The kernel's Landlock scoping of abstract sockets and signals, applied to the calling
  // process (and so to everything it then starts). Only system calls: safe between fork
  // and exec. False when this kernel cannot scope them.
  static bool scopeToSelf();
  // Whether this kernel can (read without scoping anything).
  static bool kernelScopes();

 private:
  std::string bwrap() const;

  std::string bwrap_, trouble_;
  bool scoped_;
  ModSandboxPlaces places_;
  ModLandlock::Kernel landlock_;
  bool overlays_;
};

}  // namespace quorvan::rules
