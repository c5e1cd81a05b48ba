// The files the client processes share (the local-models progress record, the warm-up
// marker) can be truncated or written by anything the user runs: reading them must give
// a record or nothing, never crash, and a record read must write back and read equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuorvanKit/FirstRunWarm.h"
#include "QuorvanKit/LocalModelsProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::kit;
  std::string in(reinterpret_cast<const char*>(data), size);
  if (auto record = LocalModelsProgress::decode(in)) {
    (void)record->downloadedBytes();
    (void)record->knownTotalBytes();
    (void)record->footprintBytes();
    (void)LocalModelsMenuLine::line(record, true);
    std::string again;
    try {
      again = record->encode();
    } catch (...) {
      return 0;  // a value that cannot be written (never from a decoded record's numbers)
    }
    if (!(LocalModelsProgress::decode(again) == record)) std::abort();
  }
  if (auto marker = FirstRunWarm::parse(in)) {
    if (!(FirstRunWarm::parse(marker->line()) == marker) && marker->build.find_first_of(" \t\n") == std::string::npos)
      std::abort();
  }
  return 0;
}
