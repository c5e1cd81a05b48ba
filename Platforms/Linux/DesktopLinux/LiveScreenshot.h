// The engine's frame camera over X11: one window (by its X window id, as the window
// source numbers it), a 320-pixel-wide probe of it, or the whole screen, read with
// MIT-SHM (plain xcb_get_image where the server has no MIT-SHM). A window is read from
// the off-screen picture the X server keeps of it under Composite redirection (set up
// by the camera, automatic, so the screen is unchanged), so a covered window's words
// are still there; without Composite the camera takes what the screen shows. It is
// encoded as a screen frame: HEIC at quality 0.15, PNG when HEIC cannot be made, with
// 72 x the pixel scale in the resolution fields (scale 1 on X11, the probe's ratio for a
// probe). Each call waits at most `deadlineSeconds`; captures run one at a time on the
// camera's own thread (a DeadlineWorker: one capture runs, at most one waits, a late
// result is dropped, a capture whose caller gave up before it started never runs).
// Never throws: a failure is no picture, with a trace line on "capture".
//
// A camera made with `keepLastPixels` also keeps the pixels of the last frame it
// encoded (a shot or the screen, never a probe), so that a reader of that very frame
// takes them instead of decoding it again: a meeting reel's frame is read by the glow
// detector right after it is taken. A frame whose pixels are those of the last one
// (a meeting window that did not change in the 2 s between reel frames) is given the
// last one's encoding instead of being encoded again.
//
// A camera made with `rawFrames` gives its window shots and probes as raw frames
// (ImageCodec::encodeRaw) instead: the pixels, not encoded. Its frames feed text
// recognition and change tests, which would only decode them again; the few that are
// kept are encoded then (ImageCodec::bankable), so what is stored is the same screen
// frame. Such a camera keeps no last pixels; its whole-screen shots are encoded as ever.
//
// The parts of the screen a reading asks to leave blank (FocusReading::blanked: a page
// framed by the window's page that the gate keeps out) are painted white in its shots
// and probes before anything reads or encodes them.
// It also keeps the shared-memory segment it reads windows through from one capture to
// the next (up to 16 MB), as it reads the focused window every beat.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platforms/Linux/DesktopLinux/DeadlineWorker.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "Platforms/Linux/DesktopLinux/XDisplay.h"
#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::platform {

class LiveScreenshot final : public engine::FrameCamera {
 public:
  LiveScreenshot(std::shared_ptr<XDisplay> display, double settleSeconds, double deadlineSeconds,
                 bool keepLastPixels = false, bool rawFrames = false);
  ~LiveScreenshot() override;
  LiveScreenshot(const LiveScreenshot&) = delete;
  LiveScreenshot& operator=(const LiveScreenshot&) = delete;

  std::optional<Bytes> shoot(const engine::FocusReading& reading) override;
  std::optional<Bytes> probe(const engine::FocusReading& reading) override;
  std::optional<Bytes> shootScreen() override;

  // The pixels the frame was encoded from, with the resolution written into it, when
  // `frame` is the last frame this camera encoded (byte for byte); none otherwise, and
  // always none unless the camera keeps them.
  struct Pixels {
    std::shared_ptr<const RgbImage> image;
    double dpi = 72;
  };
  std::optional<Pixels> pixelsOf(const Bytes& frame) const;

  // The browser's tab strip and toolbar cut off: the top 12% of rows (truncated), the
  // cut moved down to the first row of one colour when it would cross a line of text
  // (no further than a quarter of the height), at least one row kept.
  static RgbImage cropToContent(const RgbImage& image);
  // Paints the screen boxes `blanked` white in `image`, whose top-left pixel shows the
  // screen's point (originX, originY) and whose pixels are `scale` screen pixels wide
  // (a probe's are fewer). Each box grows by `blankMargin` screen pixels on every side,
  // for a browser that rounds its boxes.
  static void blankOut(RgbImage& image, const std::vector<engine::Rect>& blanked, double originX, double originY,
                       double scale = 1);
  static constexpr double blankMargin = 2;

  // The shared memory a capture reads the picture through (defined with the capture).
  struct Segment;

 private:
  std::optional<Bytes> capture(std::int64_t windowNumber, bool webContentOnly, std::optional<std::int64_t> probePixels,
                               std::vector<engine::Rect> blanked);
  // Runs the work on the camera's own thread and waits at most the deadline for it.
  std::optional<Bytes> handOff(std::function<std::optional<Bytes>()> work);

  // Redirects the screen's top-level windows once per connection (Composite).
  void redirect(const XDisplay::Link& link);

  // The last encoded frame and its pixels; shared with the capture thread's work.
  struct LastFrame {
    std::mutex lock;  // guards the three below
    Bytes encoded;
    std::shared_ptr<const RgbImage> image;
    double dpi = 72;
    // The frame of these pixels: the last encoding when they are the last frame's,
    // else a new one, which is kept with them.
    std::optional<Bytes> encode(RgbImage image, double dpi);
  };

  std::shared_ptr<XDisplay> display_;
  std::shared_ptr<LastFrame> last_;  // absent unless the camera keeps pixels
  bool rawFrames_ = false;
  std::shared_ptr<Segment> segment_;  // used on the capture thread only
  std::mutex redirectLock_;
  xcb_connection_t* redirectedFor_ = nullptr;
  double settleSeconds_;
  double deadlineSeconds_;
  DeadlineWorker worker_{"quorvan.shot"};  // last: joined before the rest goes
};

}  // namespace quorvan::platform
