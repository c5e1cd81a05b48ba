// The main of a fuzz target built without libFuzzer (QUORVAN_FUZZ_TARGETS, any compiler):
// each file named on the command line is handed to the target once, whole, as libFuzzer
// hands it a reproducer. It lets every build compile and link the targets, so a parser's
// changed interface breaks the build that changed it rather than the next `make fuzz`,
// and lets a crash found elsewhere be replayed in a debug build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " FILE...   (each file is one input, run once)\n";
    return 64;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << argv[0] << ": cannot read " << argv[i] << "\n";
      return 66;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::cout << argv[i] << ": " << bytes.size() << " bytes, ran\n";
  }
  return 0;
}
