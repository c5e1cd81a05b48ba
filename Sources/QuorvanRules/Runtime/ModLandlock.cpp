#include "QuorvanRules/Runtime/ModLandlock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvan::rules {

namespace {

// The ruleset attribute as the kernel reads it (newer than the headers this builds with
// may know): the file system rights handled, the network's, and the scopes.
struct Ruleset {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
};
// A rule granting rights beneath one opened place.
struct __attribute__((packed)) PathBeneath {
  std::uint64_t allowedAccess = 0;
  std::int32_t parentFd = -1;
};
constexpr std::uint64_t scopeAbstractUnixSocket = 1u << 0;
constexpr std::uint64_t scopeSignal = 1u << 1;
constexpr std::uint64_t resolveUnix = 1ull << 16;  // dialling a Unix socket found by its path
constexpr std::uint32_t createRulesetVersion = 1u << 0;
constexpr int rulePathBeneath = 1;
constexpr long scopingAbi = 6;
#ifdef SYS_landlock_create_ruleset
constexpr long createRulesetCall = SYS_landlock_create_ruleset;
constexpr long addRuleCall = SYS_landlock_add_rule;
constexpr long restrictSelfCall = SYS_landlock_restrict_self;
#else
constexpr long createRulesetCall = 444;
constexpr long addRuleCall = 445;
constexpr long restrictSelfCall = 446;
#endif

long makeRuleset(const Ruleset& attr) { return ::syscall(createRulesetCall, &attr, sizeof attr, 0u); }

}  // namespace

ModLandlock::Kernel ModLandlock::kernel() {
  Kernel out;
  const long abi = ::syscall(createRulesetCall, nullptr, 0, createRulesetVersion);
  out.abi = abi > 0 ? abi : 0;
  out.scopes = out.abi >= scopingAbi;
  if (out.abi > 0) {
    Ruleset probe;
    probe.handledAccessFs = resolveUnix;
    if (const long fd = makeRuleset(probe); fd >= 0) {
      out.unixPaths = true;
      ::close(static_cast<int>(fd));
    }
  }
  return out;
}

bool ModLandlock::scopeSelf() {
  Ruleset attr;
  attr.scoped = scopeAbstractUnixSocket | scopeSignal;
  const long fd = makeRuleset(attr);
  if (fd < 0) return false;
  const bool ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(restrictSelfCall, fd, 0u) == 0;
  ::close(static_cast<int>(fd));
  return ok;
}

std::string ModLandlock::confineSelf(bool scope, bool unixPaths, const std::vector<std::string>& reachable,
                                     std::vector<std::string>* skipped) {
  if (!scope && !unixPaths) return "";
  const Kernel k = kernel();
  if (scope && !k.scopes)
    return "this kernel cannot scope a run's abstract sockets and signals (Landlock " +
           std::string(k.abi ? "version " + std::to_string(k.abi) : "is off or missing") + ", 6 is needed)";
  if (unixPaths && !k.unixPaths)
    return std::string("this kernel cannot keep a run from Unix sockets by their path (") +
           (k.abi ? "its Landlock, version " + std::to_string(k.abi) + ", has no such right"
                  : "Landlock is off or missing") +
           ")";
  Ruleset attr;
  if (scope) attr.scoped = scopeAbstractUnixSocket | scopeSignal;
  if (unixPaths) attr.handledAccessFs = resolveUnix;
  const long made = makeRuleset(attr);
  if (made < 0) return std::string("the kernel made no Landlock ruleset: ") + std::strerror(errno);
  const int ruleset = static_cast<int>(made);
  std::string trouble;
  if (unixPaths)
    for (const auto& place : reachable) {
      PathBeneath rule;
      rule.allowedAccess = resolveUnix;
      rule.parentFd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
      const bool added = rule.parentFd >= 0 && ::syscall(addRuleCall, ruleset, rulePathBeneath, &rule, 0u) == 0;
      const int why = errno;
      if (rule.parentFd >= 0) ::close(rule.parentFd);
      if (!added && skipped) skipped->push_back(place + " (" + std::strerror(why) + ")");
    }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    trouble = std::string("could not forgo new privileges: ") + std::strerror(errno);
  else if (::syscall(restrictSelfCall, ruleset, 0u) != 0)
    trouble = std::string("the kernel did not confine the run: ") + std::strerror(errno);
  ::close(ruleset);
  return trouble;
}

}  // namespace quorvan::rules
