#include "QuorvanDaemon/SecretHygiene.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace quorvan::daemon::SecretHygiene {

std::string apply() {
  std::string trouble;
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    trouble += std::string("could not make the process non-dumpable: ") + std::strerror(errno);
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    if (!trouble.empty()) trouble += "; ";
    trouble += std::string("could not turn core files off: ") + std::strerror(errno);
  }
  return trouble;
}

}  // namespace quorvan::daemon::SecretHygiene
