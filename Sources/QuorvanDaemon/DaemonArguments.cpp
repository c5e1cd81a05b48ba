#include "QuorvanDaemon/DaemonArguments.h"

namespace quorvan::daemon {

DaemonArguments::Verdict DaemonArguments::verdict(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return Boot{};
  const std::string& first = arguments[1];
  if (first == "aec-selftest") return AecSelfTest{};
  if (first == "store-selftest") return StoreSelfTest{};
  if (first == "grant-probe") return GrantProbe{};
  return Unknown{first};
}

std::string DaemonArguments::refusal(const std::string& argument) {
  return "quorvan: unknown argument \"" + argument +
         "\".\n"
         "The daemon takes no arguments — its supervisor starts it bare. The only subcommands are the self-tests\n"
         "and the grant probe:\n"
         "  quorvan aec-selftest\n"
         "  quorvan store-selftest --root <dir>   (the 12 words on standard input)\n"
         "  quorvan grant-probe\n"
         "Refusing to boot: an unrecognised argument must never reach the instance lock, the key or the store.";
}

}  // namespace quorvan::daemon
