// ModLandlock: what the kernel's Landlock can keep a mod run from, and the confinement a
// run's first program inside its sandbox puts on itself (quorvan-run-confine) before it
// starts the agent, so that everything the agent then starts holds it too.
//
// Two parts, each where the kernel has it:
//   - scoping (ABI 6): no abstract Unix socket made outside the run can be dialled, and
//     no process outside it signalled;
//   - the right to dial a Unix socket by its path: handled, and granted only beneath the
//     places named (the gateway's folder, the proxy's socket). Every other socket of the
//     file system is refused, one made while the run goes on in a folder it reads
//     included; a socket made inside the run itself stays the run's to dial.
// The kernel reports its version of Landlock; the socket right is asked of it directly
// (a ruleset handling it is made, or refused as unknown), since the version that brought
// it may differ between kernels carrying it.
//
#pragma once

#include <string>
#include <vector>

namespace quorvan::rules {

struct ModLandlock {
  struct Kernel {
    long abi = 0;            // the kernel's Landlock version; 0 when it has none (or it is off)
    bool scopes = false;     // abstract sockets and signals scoped to the run
    bool unixPaths = false;  // dialling a socket by its path handled as a file system right
  };
  // What this kernel offers, read without confining anything.
  static Kernel kernel();

  // Scopes the calling process (and what it starts) by system calls alone: safe between
  // fork and exec. False when this kernel cannot.
  static bool scopeSelf();
  // Confines the calling process, and what it starts: scoped where `scope`, and with
  // Unix sockets dialled by path only beneath `reachable` where `unixPaths`. Each part
  // asked for must hold, else nothing is claimed: the trouble in words, empty once
  // confined. A place of `reachable` that cannot be opened is given nothing (`skipped`).
  static std::string confineSelf(bool scope, bool unixPaths, const std::vector<std::string>& reachable,
                                 std::vector<std::string>* skipped = nullptr);
};

}  // namespace quorvan::rules
