// The development profile's value; linked into a program built for development.
#include "QuorvanFoundations/BuiltProfile.h"

namespace quorvan::built_profile {

std::string_view name() { return "dev"; }
std::string_view mark() { return "quorvan-profile=dev"; }

}  // namespace quorvan::built_profile
