// The diarization tool's standard output is read as its report: any bytes must give a
// report or nothing, and a report must survive its own encoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/Transcribe/DiarizeReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::engine;
  const auto report = DiarizeReport::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (report && DiarizeReport::decode(report->encode()) != report) __builtin_trap();
  return 0;
}
