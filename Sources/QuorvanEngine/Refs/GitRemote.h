// GitRemote: reduces a git remote address (a URL with an ssh, git, http or https
// scheme, or the short "[user@]host:path" form) to a RepoSlug. Credentials and ports
// in the address never reach the slug. Pure, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "QuorvanEngine/Refs/RepoIdentity.h"

namespace quorvan::engine::GitRemote {

std::optional<RepoSlug> slug(std::string_view remote);

}  // namespace quorvan::engine::GitRemote
