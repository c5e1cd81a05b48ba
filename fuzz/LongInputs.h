// The transcript readers' giant-line cases (a line of megabytes, thousands of envelopes)
// need inputs far past libFuzzer's default length cap of 4096 bytes. A target that
// includes this header raises the cap to `defaultMaxLen` unless the command line sets
// -max_len itself; seeds longer than the cap would otherwise be cut.
#pragma once

#include <string_view>
#include <vector>

namespace quorvan::fuzz {

inline constexpr const char* defaultMaxLen = "-max_len=2097152";

// For LLVMFuzzerInitialize, which libFuzzer calls before it reads its flags.
inline void allowLongInputs(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::string_view((*argv)[i]).starts_with("-max_len=")) return;
  static std::vector<char*> args;  // libFuzzer keeps the pointer: it must outlive main
  args.assign(*argv, *argv + *argc);
  args.push_back(const_cast<char*>(defaultMaxLen));
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace quorvan::fuzz

#define QUORVAN_FUZZ_LONG_INPUTS                                   \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {   \
    quorvan::fuzz::allowLongInputs(argc, argv);                    \
    return 0;                                                      \
  }
