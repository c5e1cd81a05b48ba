// Config: the engine's one table of tuning constants: timer cadences, capture and
// text-recognition limits, dwell thresholds and the limits of the agent-transcript
// lane. Constants of the built program, never settings; the daemon's live layer hands
// them to the objects it builds. Seconds are doubles unless marked as integers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvan::engine::Config {

// Screenshots of the focused window.
namespace Capture {
inline constexpr double heicQuality = 0.15;
inline constexpr int thumbnailWidth = 320;  // pixels
inline constexpr double thumbnailQuality = 0.5;
inline constexpr int thumbnailLaneDepth = 512;  // exists only when the profile makes thumbnails
inline constexpr double settleSeconds = 0.15;
inline constexpr double deadlineSeconds = 4.0;
inline constexpr double browserChromeFraction = 0.12;  // top of a browser window cut off (tabs, address bar)
// A window kept in front is looked at again this often; words it shows that its moment
// does not hold yet join the moment (a changed picture is read again, an unchanged one
// costs one probe).
inline constexpr double rereadSeconds = 10;
// A moment's text grows by re-reads up to this many bytes; past it the window's present
// screen opens a moment of its own.
inline constexpr std::size_t rereadTextBytes = 65536;
// A moment written with no words is read again after each of these waits in turn (2,
// 4, 8 s: within 14 s of the write), then by the re-reads above.
inline constexpr double wordlessRetrySeconds[] = {2, 4, 8};
}  // namespace Capture

// Crediting time to the user, to AI agents or to nobody.
namespace Dwell {
inline constexpr double idleWindowSeconds = 60;
inline constexpr double readingGraceSeconds = 300;
inline constexpr double gapCapSeconds = 6;
inline constexpr double motionFloorFraction = 0.02;
inline constexpr double focusGapSeconds = 120;
inline constexpr double sittingGapSeconds = 300;
inline constexpr int maxFocusRunsReturned = 10;
inline constexpr int floorSeconds = 0;  // 0 keeps every moment
}  // namespace Dwell

// CPU accounting.
namespace Cpu {
inline constexpr double reportEverySeconds = 60;
inline constexpr int tickSeconds = 300;
}  // namespace Cpu

// The sweep of all visible windows.
namespace Sweep {
inline constexpr double intervalSeconds = 60;
inline constexpr double changeFloor = 0.02;
}  // namespace Sweep

// The lane that reads AI agents' chat transcripts.
namespace Transcripts {
inline constexpr bool enabled = true;
inline constexpr double pollSeconds = 60;
inline constexpr double enrollmentWindowSeconds = 172800;  // 48 hours
inline constexpr int maxSessionEnrollmentsPerPoll = 16;
inline constexpr int maxReadBytes = 8388608;   // 8 MiB
inline constexpr int maxBatchBytes = 65536;    // 64 KiB
inline constexpr int64_t snapshotMaxBytes = 67108864;  // 64 MiB
inline constexpr int missesBeforeForget = 3;
inline constexpr double backdatePolls = 2.0;
inline constexpr double fastFinisherSeconds = 120;
inline constexpr int dwellFloorSeconds = 2;
inline constexpr int dwellCapSeconds = 60;
inline constexpr bool framesForCoveredSessions = false;
}  // namespace Transcripts

// The daemon's timers and the meeting reel.
namespace Beat {
inline constexpr double captureEverySeconds = 2;
inline constexpr double distilEverySeconds = 30;
inline constexpr double reelEverySeconds = 2;
inline constexpr int reelFrameCap = 10800;  // six hours at one frame every two seconds
inline constexpr double thinToSeconds = 2;
inline constexpr double reelOCRFloorSeconds = 10;
}  // namespace Beat

// Text recognition of screenshots.
namespace OCR {
inline constexpr int maxPixel = 1600;
inline constexpr double deadlineSeconds = 2.0;
}  // namespace OCR

}  // namespace quorvan::engine::Config
