#include "Platforms/Linux/DesktopLinux/LiveOCR.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "QuorvanEngine/CpuLedger.h"
#include "QuorvanEngine/CpuMeter.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::platform {

using engine::TextLine;

namespace {

// Each recognised, non-blank text line with its box in pixels and the iterator at it.
template <class OnLine>
void eachLine(tesseract::TessBaseAPI& api, OnLine&& onLine) {
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return;
  do {
    std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!raw) continue;
    std::string text(text::trimmed(raw.get()));
    if (text.empty()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    onLine(std::move(text), left, top, right, bottom, *it);
  } while (it->Next(tesseract::RIL_TEXTLINE));
}

std::vector<TextLine> recognise(tesseract::TessBaseAPI& api, const RgbImage& image, double dpi) {
  std::vector<TextLine> out;
  api.SetImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
               static_cast<int>(image.width * 3));
  // Screen text is drawn for about 96 dpi; a lower figure makes Tesseract rescale.
  api.SetSourceResolution(std::max(70, static_cast<int>(dpi < 96 ? 96 : dpi)));
  if (api.Recognize(nullptr) != 0) return out;
  const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  eachLine(api, [&](std::string text, int left, int top, int right, int bottom, tesseract::ResultIterator&) {
    out.push_back({std::move(text), left / w, (top + bottom) / 2.0 / h, (right - left) / w, (bottom - top) / h});
  });
  api.Clear();
  return out;
}

// Line boxes in pixels with Tesseract's confidence (0-100) as a fraction.
std::vector<engine::GlowNameBox> recogniseBoxes(tesseract::TessBaseAPI& api, const engine::RgbaBitmap& bitmap) {
  std::vector<engine::GlowNameBox> out;
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(bitmap.pixels.data(), bitmap.width, bitmap.height, 4, bitmap.width * 4);
  api.SetSourceResolution(96);
  if (api.Recognize(nullptr) == 0) {
    eachLine(api, [&](std::string text, int left, int top, int right, int bottom, tesseract::ResultIterator& it) {
      const double conf = std::clamp(it.Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0);
      out.push_back({std::move(text), left, top, right - left, bottom - top, conf});
    });
  }
  api.Clear();
  api.SetPageSegMode(tesseract::PSM_AUTO);
  return out;
}

}  // namespace

// The recogniser, loaded, ended and loaded again on the worker's thread only.
struct LiveOCR::Recogniser {
  tesseract::TessBaseAPI api;
  bool loaded = false;  // a load was tried since the last put-down
  bool ready = false;   // and it succeeded
  std::atomic<bool> held{false};  // `ready`, for other threads to read
  // Loads the model unless a load was tried since it was last put down.
  bool load() {
    if (!loaded) {
      loaded = true;
      ready = api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
      if (ready) api.SetPageSegMode(tesseract::PSM_AUTO);
      held.store(ready);
    }
    return ready;
  }
  // The model (about 11 MB of heap) goes back to the system while no frame needs it.
  // End() alone keeps the word lists: Tesseract holds them in a cache of the library's
  // own that outlives every TessBaseAPI (the English one is a single block of 3.6 MB),
  // so the cache lets go of what no loaded recogniser uses (a meeting's, say, keeps
  // its own). The next load reads them again from the model file with the rest.
  void putDown() {
    if (!loaded) return;
    api.End();
    loaded = ready = false;
    held.store(false);
    tesseract::TessBaseAPI::ClearPersistentCache();
    ::malloc_trim(0);
  }
};

LiveOCR::LiveOCR(std::int64_t maxPixel, double deadlineSeconds, double idleAfterSeconds)
    : maxPixel_(maxPixel),
      deadlineSeconds_(deadlineSeconds),
      recogniser_(std::make_unique<Recogniser>()),
      worker_("quorvan.ocr", {[r = recogniser_.get()] { (void)r->load(); }, [r = recogniser_.get()] { r->putDown(); },
                              [r = recogniser_.get()] { r->putDown(); }, idleAfterSeconds}) {
  // The model loads now, not inside the first caller's deadline; put down after a
  // while without frames, it loads again inside the next frame's (a fraction of it).
  worker_.start();
}

LiveOCR::~LiveOCR() = default;

bool LiveOCR::holdsModel() const { return recogniser_->held.load(); }

std::vector<TextLine> LiveOCR::read(const engine::Bytes& image) { return reading(image).lines; }

engine::ScreenReading LiveOCR::reading(const engine::Bytes& image) {
  return engine::CpuLedger::measure("ocr", [&] { return readInner(image); });
}

engine::ScreenReading LiveOCR::readInner(const engine::Bytes& bytes) {
  // A frame that cannot be decoded reads as nothing every time (whole); a recognition
  // that ran out of time or failed midway is not whole.
  const engine::ScreenReading cutShort{{}, false};
  try {
    auto decoded = ImageCodec::decode(bytes);
    if (!decoded || decoded->image.empty()) return {};
    auto image = std::make_shared<RgbImage>();
    const double dpi = decoded->dpi;
    const std::int64_t longest = std::max(decoded->image.width, decoded->image.height);
    if (maxPixel_ > 0 && longest > maxPixel_) {
      double ratio = static_cast<double>(maxPixel_) / static_cast<double>(longest);
      *image = ImageCodec::downscale(decoded->image, std::llround(decoded->image.width * ratio),
                                     std::llround(decoded->image.height * ratio));
    } else {
      *image = std::move(decoded->image);
    }
    decoded.reset();
    auto lines = worker_.call(
        [r = recogniser_.get(), image, dpi]() -> std::optional<std::vector<TextLine>> {
          if (!r->load()) return std::vector<TextLine>{};
          try {
            return engine::CpuMeter::measure(engine::CpuMeter::Lane::ocr, [&] { return recognise(r->api, *image, dpi); });
          } catch (...) {
            return std::nullopt;
          }
        },
        deadlineSeconds_);
    if (!lines) {
      engine::Trace::log("ocr", [&] {
        std::ostringstream s;
        s << deadlineSeconds_;
        std::string seconds = s.str();
        if (seconds.find_first_of(".e") == std::string::npos) seconds += ".0";
        return "read " + std::to_string(bytes.size()) + "b frame → deadline " + seconds + "s passed, no lines";
      });
      return cutShort;
    }
    if (!*lines) return cutShort;
    std::size_t chars = 0;
    for (const auto& line : **lines) chars += text::characterCount(line.text);
    engine::Trace::log("ocr", [&] {
      return "read " + std::to_string(bytes.size()) + "b frame → " + std::to_string((*lines)->size()) + " lines, " +
             std::to_string(chars) + " chars extracted";
    });
    return {std::move(**lines), true};
  } catch (...) {
    return cutShort;
  }
}

std::vector<engine::GlowNameBox> LiveOCR::boxes(const engine::RgbaBitmap& bitmap) {
  if (bitmap.empty() || bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * bitmap.height * 4) return {};
  try {
    auto image = std::make_shared<engine::RgbaBitmap>(bitmap);
    auto found = worker_.call(
        [r = recogniser_.get(), image]() -> std::vector<engine::GlowNameBox> {
          if (!r->load()) return {};
          try {
            return engine::CpuMeter::measure(engine::CpuMeter::Lane::ocr, [&] { return recogniseBoxes(r->api, *image); });
          } catch (...) {
            return {};
          }
        },
        deadlineSeconds_);
    return found ? std::move(*found) : std::vector<engine::GlowNameBox>{};
  } catch (...) {
    return {};
  }
}

std::vector<engine::GlowNameBox> LazyFrameTextBoxes::boxes(const engine::RgbaBitmap& bitmap) {
  std::shared_ptr<LiveOCR> ocr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ocr_) ocr_ = std::make_shared<LiveOCR>(0, deadlineSeconds_);
    ocr = ocr_;
  }
  return ocr->boxes(bitmap);
}

}  // namespace quorvan::platform
