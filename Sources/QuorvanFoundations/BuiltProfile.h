// BuiltProfile: the build profile a program was linked for, "dev" or "production". The
// value is defined in one small object per profile (Profiles/Dev.cpp, Profiles/
// Production.cpp), never in a header, and each program's link takes exactly one of them:
// the configured profile (the CMake cache variable QUORVAN_PROFILE) unless the program
// names the other in its QUORVAN_BUILT_PROFILE property. So the same compiled code links
// into a development program and a production one; only the link differs. Nothing reads
// the environment or a file to change it. Constants; safe from any thread.
#pragma once

#include <string_view>

namespace quorvan::built_profile {

// "dev" or "production".
std::string_view name();
// "quorvan-profile=" + name(), for start-up lines and reports. The text lives only in
// the profile's object, so a program whose code asks for its profile carries exactly one
// of the two marks and a program whose code never asks carries neither (it is the same
// program under both profiles); the installer reads this to refuse a development program
// in a production installation.
std::string_view mark();

}  // namespace quorvan::built_profile
