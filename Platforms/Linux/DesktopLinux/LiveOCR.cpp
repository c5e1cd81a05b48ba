#include "Platforms/Linux/DesktopLinux/LiveOCR.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platforms/Linux/DesktopLinux/ImageCodec.h"
#include "QuorvanEngine/CpuLedger.h"
#include "QuorvanEngine/CpuMeter.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::platform {

using engine::TextLine;

namespace {

struct Job {
  RgbImage image;
  double dpi = 72;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::vector<TextLine> lines;
};

std::vector<TextLine> recognise(tesseract::TessBaseAPI& api, const RgbImage& image, double dpi) {
  std::vector<TextLine> out;
  api.SetImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
               static_cast<int>(image.width * 3));
  // Screen text is drawn for about 96 dpi; a lower figure makes Tesseract rescale.
  api.SetSourceResolution(std::max(70, static_cast<int>(dpi < 96 ? 96 : dpi)));
  if (api.Recognize(nullptr) != 0) return out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return out;
  const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  do {
    std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!raw) continue;
    std::string text(text::trimmed(raw.get()));
    if (text.empty()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    out.push_back({std::move(text), left / w, (top + bottom) / 2.0 / h, (right - left) / w, (bottom - top) / h});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  api.Clear();
  return out;
}

}  // namespace

// One thread, one loaded recogniser, a queue of frames. The thread ends when the last
// owner (the LiveOCR or a job still running) lets go.
struct LiveOCR::Worker {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> jobs;
  bool stopping = false;
  std::thread thread;

  void run() {
    tesseract::TessBaseAPI api;
    bool ready = api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    if (ready) api.SetPageSegMode(tesseract::PSM_AUTO);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      std::vector<TextLine> lines;
      if (ready) {
        try {
          lines = engine::CpuMeter::measure(engine::CpuMeter::Lane::ocr, [&] { return recognise(api, job->image, job->dpi); });
        } catch (...) {
          lines.clear();
        }
      }
      std::lock_guard guard(job->lock);
      job->lines = std::move(lines);
      job->finished = true;
      job->done.notify_all();
    }
  }
};

LiveOCR::LiveOCR(std::int64_t maxPixel, double deadlineSeconds)
    : maxPixel_(maxPixel), deadlineSeconds_(deadlineSeconds), worker_(std::make_shared<Worker>()) {
  worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

LiveOCR::~LiveOCR() {
  {
    std::lock_guard guard(worker_->lock);
    worker_->stopping = true;
    worker_->jobs.clear();
  }
  worker_->wake.notify_all();
  if (worker_->thread.joinable()) worker_->thread.join();
}

std::vector<TextLine> LiveOCR::read(const engine::Bytes& image) {
  return engine::CpuLedger::measure("ocr", [&] { return readInner(image); });
}

std::vector<TextLine> LiveOCR::readInner(const engine::Bytes& bytes) {
  try {
    auto decoded = ImageCodec::decode(bytes);
    if (!decoded || decoded->image.empty()) return {};
    auto job = std::make_shared<Job>();
    job->dpi = decoded->dpi;
    const std::int64_t longest = std::max(decoded->image.width, decoded->image.height);
    if (maxPixel_ > 0 && longest > maxPixel_) {
      double ratio = static_cast<double>(maxPixel_) / static_cast<double>(longest);
      job->image = ImageCodec::downscale(decoded->image, std::llround(decoded->image.width * ratio),
                                         std::llround(decoded->image.height * ratio));
    } else {
      job->image = std::move(decoded->image);
    }
    {
      std::lock_guard guard(worker_->lock);
      worker_->jobs.push_back(job);
    }
    worker_->wake.notify_one();
    std::unique_lock guard(job->lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds_);
    if (!job->done.wait_until(guard, until, [&] { return job->finished; })) {
      engine::Trace::log("ocr", [&] {
        std::ostringstream s;
        s << deadlineSeconds_;
        std::string seconds = s.str();
        if (seconds.find_first_of(".e") == std::string::npos) seconds += ".0";
        return "read " + std::to_string(bytes.size()) + "b frame → deadline " + seconds + "s passed, no lines";
      });
      return {};
    }
    std::size_t chars = 0;
    for (const auto& line : job->lines) chars += text::characterCount(line.text);
    engine::Trace::log("ocr", [&] {
      return "read " + std::to_string(bytes.size()) + "b frame → " + std::to_string(job->lines.size()) + " lines, " +
             std::to_string(chars) + " chars extracted";
    });
    return job->lines;
  } catch (...) {
    return {};
  }
}

}  // namespace quorvan::platform
