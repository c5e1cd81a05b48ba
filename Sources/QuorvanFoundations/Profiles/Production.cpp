// The production profile's value; linked into a program built for production (every
// program of a release build, and the production twins of a development build).
#include "QuorvanFoundations/BuiltProfile.h"

namespace quorvan::built_profile {

std::string_view name() { return "production"; }
std::string_view mark() { return "quorvan-profile=production"; }

}  // namespace quorvan::built_profile
