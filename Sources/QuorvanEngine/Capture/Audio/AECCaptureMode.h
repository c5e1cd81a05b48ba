// AECCaptureMode: how a meeting is recorded: microphone and far-end tap on one shared
// clock, or the microphone alone (far-end lanes are then not judged).
#pragma once

#include <string_view>

namespace quorvan::engine {

enum class AECCaptureMode { sharedClock, micOnly };

constexpr std::string_view rawValue(AECCaptureMode m) { return m == AECCaptureMode::sharedClock ? "sharedClock" : "micOnly"; }

}  // namespace quorvan::engine
