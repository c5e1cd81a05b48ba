// The key a test program that keeps its derivations (DerivedKey::
// keepDerivationsInThisProcess) already holds for an existing encrypted file, so that a
// connection keyed with the passphrase alone (a probe of which key opens a file) does
// not pay the slow derivation again. The product never turns keeping on, and then this
// is always none.
#pragma once

#include <optional>
#include <string>

#include "QuorvanSQL/DerivedKey.h"

namespace quorvan::sql {

// None unless derivations are kept in this process, and for a missing, empty or
// unreadable file: the caller then keys with the passphrase and the engine derives.
std::optional<DerivedKey> keptKeyForFile(const std::string& path, const std::string& passphrase);

}  // namespace quorvan::sql
