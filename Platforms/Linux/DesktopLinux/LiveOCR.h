// The engine's text recognition with Tesseract (LSTM, English). A frame is decoded,
// scaled down by area average so that its longest side is at most `maxPixel`, and read
// by this object's one worker thread (a DeadlineWorker), which keeps its TessBaseAPI
// loaded between frames, and puts it down after `idleSeconds` without any. The caller waits at most `deadlineSeconds`; a late result is
// dropped, and a frame whose caller gave up before its turn is never read (one frame
// is read, at most one waits), so abandoned frames hold neither memory nor later reads. Lines
// come as fractions of the image from its top-left corner, y being the line's vertical
// centre. Never throws: no text, an unreadable frame or a missed deadline is an empty
// list; a missed deadline, or a recognition that failed midway, is a reading that is not
// whole (reading()), which no cache keeps. Processes that run it should start with
// OMP_THREAD_LIMIT=1.
//
// It also reads the text boxes of a meeting frame (pixel boxes with a confidence) on
// the same worker, as sparse text: a gallery's names sit alone in tile corners.
// LazyFrameTextBoxes loads its own recogniser only when the first meeting frame is
// read, so a machine that never films a call never holds a second model.
#pragma once

#include <memory>
#include <mutex>

#include "Platforms/Linux/DesktopLinux/DeadlineWorker.h"
#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/MeetingPlatform/FrameBitmap.h"

namespace quorvan::platform {

class LiveOCR final : public engine::ScreenOCR, public engine::FrameTextBoxes {
 public:
  // `idleAfterSeconds`: how long without a frame puts the model down (tests shorten it).
  LiveOCR(std::int64_t maxPixel, double deadlineSeconds, double idleAfterSeconds = idleSeconds);
  ~LiveOCR() override;
  LiveOCR(const LiveOCR&) = delete;
  LiveOCR& operator=(const LiveOCR&) = delete;

  // Seconds without a frame after which the model is put down (and its memory given
  // back) until the next frame: a still screen needs no reading.
  static constexpr double idleSeconds = 120;

  std::vector<engine::TextLine> read(const engine::Bytes& image) override;
  engine::ScreenReading reading(const engine::Bytes& image) override;
  std::vector<engine::GlowNameBox> boxes(const engine::RgbaBitmap& bitmap) override;
  // Whether the model is loaded now (from any thread; it may change at once).
  bool holdsModel() const;

 private:
  struct Recogniser;
  engine::ScreenReading readInner(const engine::Bytes& image);

  std::int64_t maxPixel_;
  double deadlineSeconds_;
  std::unique_ptr<Recogniser> recogniser_;  // used only on the worker's thread
  DeadlineWorker worker_;                   // last: joined before the recogniser goes
};

class LazyFrameTextBoxes final : public engine::FrameTextBoxes {
 public:
  explicit LazyFrameTextBoxes(double deadlineSeconds) : deadlineSeconds_(deadlineSeconds) {}
  std::vector<engine::GlowNameBox> boxes(const engine::RgbaBitmap& bitmap) override;

 private:
  const double deadlineSeconds_;
  std::mutex lock_;  // guards ocr_
  std::shared_ptr<LiveOCR> ocr_;
};

}  // namespace quorvan::platform
