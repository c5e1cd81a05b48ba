// SecretHygiene: keeps the store's passphrase and the recovery phrase out of crash
// dumps. A core file (or a debugger of the same user attaching to the process) would
// hold every secret in memory, so a program that handles them makes itself
// non-dumpable and sets its core limit to zero before it reads one.
//
// Call once, early in main of the daemon and of any program that reads the phrase.
// Only for those: a non-dumpable process's /proc entries belong to root, so a client
// that the daemon must inspect at admission (its `exe`, maps, environment) must not
// call it. Process-wide; safe to call more than once.
#pragma once

#include <string>

namespace quorvan::daemon::SecretHygiene {

// Sets PR_SET_DUMPABLE to 0 and RLIMIT_CORE to 0 (soft and hard). Gives the reason
// when either could not be set (the caller logs it and goes on), nothing on success.
std::string apply();

}  // namespace quorvan::daemon::SecretHygiene
