#include "QuorvanEngine/Recall/MemoryFingerprints.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>

#include <thread>

namespace quorvan::engine {

std::shared_ptr<MemoryFingerprints> MemoryFingerprints::make() {
  return std::shared_ptr<MemoryFingerprints>(new MemoryFingerprints());
}

void MemoryFingerprints::load(const std::vector<std::pair<std::int64_t, std::vector<float>>>& rows) {
  std::lock_guard<std::mutex> guard(lock_);
  ids_.clear();
  matrix_.clear();
  magnitude_.clear();
  row_.clear();
  std::size_t fit = 0;
  for (const auto& [note, vector] : rows) fit += vector.size() == width ? 1 : 0;
  ids_.reserve(fit);
  magnitude_.reserve(fit);
  matrix_.reserve(fit * width);
  for (const auto& [note, vector] : rows) {
    if (!row_.contains(note)) putLocked(note, vector);  // a note listed twice keeps its first vector
  }
  loaded_ = true;
}

void MemoryFingerprints::storeRow(std::size_t r, const std::vector<float>& vector) {
  float most = 0;
  for (const float x : vector) {
    // A vector with a component that is not a finite number ranks nowhere rather than
    // anywhere: all its bytes are zero.
    if (!std::isfinite(x)) {
      most = 0;
      break;
    }
    most = std::max(most, std::fabs(x));
  }
  magnitude_[r] = most;
  auto* out = matrix_.data() + r * width;
  for (std::size_t i = 0; i < width; ++i) {
    out[i] = most > 0 ? static_cast<std::int8_t>(std::lround(vector[i] / most * 127.0f)) : std::int8_t{0};
  }
}

void MemoryFingerprints::putLocked(std::int64_t note, const std::vector<float>& vector) {
  if (vector.size() != width) return;
  if (auto it = row_.find(note); it != row_.end()) {
    storeRow(it->second, vector);
    return;
  }
  const std::size_t r = ids_.size();
  row_.emplace(note, r);
  ids_.push_back(note);
  magnitude_.push_back(0);
  matrix_.resize(matrix_.size() + width);
  storeRow(r, vector);
}

void MemoryFingerprints::put(std::int64_t note, const std::vector<float>& vector) {
  std::lock_guard<std::mutex> guard(lock_);
  putLocked(note, vector);
}

void MemoryFingerprints::dropLocked(std::int64_t note) {
  auto it = row_.find(note);
  if (it == row_.end()) return;
  const std::size_t r = it->second;
  row_.erase(it);
  const std::size_t last = ids_.size() - 1;
  if (r != last) {
    ids_[r] = ids_[last];
    magnitude_[r] = magnitude_[last];
    std::copy(matrix_.begin() + static_cast<std::ptrdiff_t>(last * width), matrix_.begin() + static_cast<std::ptrdiff_t>((last + 1) * width),
              matrix_.begin() + static_cast<std::ptrdiff_t>(r * width));
    row_[ids_[r]] = r;
  }
  ids_.pop_back();
  magnitude_.pop_back();
  matrix_.resize(ids_.size() * width);
}

void MemoryFingerprints::drop(std::int64_t note) {
  std::lock_guard<std::mutex> guard(lock_);
  dropLocked(note);
}

std::int64_t MemoryFingerprints::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<std::int64_t>(ids_.size());
}

bool MemoryFingerprints::canAnswer() const {
  std::lock_guard<std::mutex> guard(lock_);
  return loaded_ && !ids_.empty();
}

bool MemoryFingerprints::isLoaded() const {
  std::lock_guard<std::mutex> guard(lock_);
  return loaded_;
}

std::vector<MemoryFingerprints::Neighbour> MemoryFingerprints::nearest(const std::vector<float>& query,
                                                                      std::int64_t k) const {
  if (query.size() != width || k <= 0) return {};
  const auto limit = static_cast<std::size_t>(k);
  struct Entry {
    std::int64_t note;
    float score;
  };
  auto before = [](const Entry& a, const Entry& b) { return a.score != b.score ? a.score > b.score : a.note < b.note; };
  std::vector<Entry> best;
  best.reserve(limit + 1);
  std::lock_guard<std::mutex> guard(lock_);
  const float* q = query.data();
  for (std::size_t r = 0; r < ids_.size(); ++r) {
    const std::int8_t* v = matrix_.data() + r * width;
    float dot = 0;
    for (std::size_t i = 0; i < width; ++i) dot += static_cast<float>(v[i]) * q[i];
    Entry e{ids_[r], dot * magnitude_[r] / 127.0f};
    if (best.size() < limit || before(e, best.back())) {
      best.insert(std::upper_bound(best.begin(), best.end(), e, before), e);
      if (best.size() > limit) best.pop_back();
    }
  }
  std::vector<Neighbour> out;
  out.reserve(best.size());
  for (const auto& e : best) out.push_back({e.note, static_cast<double>(e.score)});
  return out;
}

bool MemoryFingerprints::claimWorkerLocked() {
  if (!fill_ || stopping_ || !worker_.joinable() || draining_ || queued_.empty()) return false;
  draining_ = true;
  kicked_ = true;
  return true;
}

void MemoryFingerprints::wakeWorker() { wake_.notify_one(); }

void MemoryFingerprints::workerThread() {
  for (;;) {
    FillFunction fill;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || kicked_; });
      if (stopping_) return;
      kicked_ = false;
      fill = fill_;
    }
    workerLoop(fill);
  }
}

void MemoryFingerprints::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    if (kicked_) {
      kicked_ = false;
      draining_ = false;
    }
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

MemoryFingerprints::~MemoryFingerprints() { close(); }

bool MemoryFingerprints::isClosed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopping_;
}

void MemoryFingerprints::queue(const std::vector<std::int64_t>& notes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto n : notes) {
      if (!row_.contains(n)) queueLocked(n);
    }
    if (!claimWorkerLocked()) return;
  }
  wakeWorker();
}

void MemoryFingerprints::queueLocked(std::int64_t note) {
  if (queued_.empty() || queued_.back() < note) {
    queued_.push_back(note);
    return;
  }
  const auto at = std::lower_bound(queued_.begin(), queued_.end(), note);
  if (at == queued_.end() || *at != note) queued_.insert(at, note);
}

void MemoryFingerprints::unqueueLocked(std::int64_t note) {
  const auto at = std::lower_bound(queued_.begin(), queued_.end(), note);
  if (at != queued_.end() && *at == note) queued_.erase(at);
}

std::vector<std::int64_t> MemoryFingerprints::pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {queued_.begin(), queued_.end()};
}

void MemoryFingerprints::startWorker(FillFunction fill) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    fill_ = std::move(fill);
    if (!worker_.joinable()) {
      worker_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "fingerprints");
        workerThread();
      });
    }
    if (!claimWorkerLocked()) return;
  }
  wakeWorker();
}

void MemoryFingerprints::drain(FillFunction fill) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (draining_) return;
    draining_ = true;
  }
  workerLoop(fill);
}

bool MemoryFingerprints::isDraining() const {
  std::lock_guard<std::mutex> guard(lock_);
  return draining_;
}

void MemoryFingerprints::workerLoop(const FillFunction& fill) {
  for (;;) {
    std::int64_t id = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queued_.empty() || stopping_) {
        draining_ = false;
        return;
      }
      id = queued_.front();
      queued_.pop_front();
      inHand_ = id;
      inHandChanged_ = false;
    }
    Fill answer = Fill::failed();
    try {
      answer = fill(id);
    } catch (...) {
      answer = Fill::failed();
    }
    std::lock_guard<std::mutex> guard(lock_);
    inHand_.reset();
    if (answer.kind == Fill::Kind::failed) {
      queueLocked(id);
      draining_ = false;
      return;
    }
    // A note changed or deleted while it was being filled is queued again (or gone):
    // the vector of its older text is not kept.
    if (answer.kind == Fill::Kind::written && !inHandChanged_) putLocked(id, answer.vector);
  }
}

void MemoryFingerprints::changed(const TextKey& key) {
  const auto* memory = std::get_if<TextKey::Memory>(&key.value);
  if (!memory) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropLocked(memory->id);
    queueLocked(memory->id);
    if (inHand_ == memory->id) inHandChanged_ = true;
    if (!claimWorkerLocked()) return;
  }
  wakeWorker();
}

void MemoryFingerprints::deleteKey(const TextKey& key) {
  const auto* memory = std::get_if<TextKey::Memory>(&key.value);
  if (!memory) return;
  std::lock_guard<std::mutex> guard(lock_);
  dropLocked(memory->id);
  unqueueLocked(memory->id);
  if (inHand_ == memory->id) inHandChanged_ = true;
}

}  // namespace quorvan::engine
