#include "QuorvanEngineLive/LiveBadgeLane.h"

#include <set>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::live {

namespace {

void log(const std::string& line) { engine::Trace::log("transcribe", [&] { return line; }); }

}  // namespace

std::shared_ptr<LiveBadgeLane> LiveBadgeLane::make(Parts parts, LiveExecutor& executor) {
  return std::make_shared<LiveBadgeLane>(std::move(parts), executor.queue("quorvan.live.badge"));
}

LiveBadgeLane::LiveBadgeLane(Parts parts, LiveQueue queue) : parts_(std::move(parts)), queue_(std::move(queue)) {
  if (!parts_.now) parts_.now = [] { return engine::WallClock::now().seconds; };
}

bool LiveBadgeLane::disabled(const std::string& meeting) const {
  std::lock_guard g(lock_);
  return disabled_.count(meeting) > 0;
}

bool LiveBadgeLane::isEnabled(const std::string& meeting) const { return !disabled(meeting); }

std::map<std::string, std::string> LiveBadgeLane::disabledMeetings() const {
  std::lock_guard g(lock_);
  return disabled_;
}

void LiveBadgeLane::start(const std::string& meeting) {
  std::weak_ptr<LiveBadgeLane> weak = shared_from_this();
  queue_.async([weak, meeting] {
    if (auto self = weak.lock()) self->begin(meeting);
  });
}

void LiveBadgeLane::stop() {
  const double at = parts_.now();
  std::weak_ptr<LiveBadgeLane> weak = shared_from_this();
  queue_.async([weak, at] {
    if (auto self = weak.lock()) self->finish(at);
  });
}

void LiveBadgeLane::beatNow() {
  queue_.sync([this] { beat(); });
}
void LiveBadgeLane::flushNow() {
  queue_.sync([this] { flush(); });
}
void LiveBadgeLane::drain() {
  queue_.sync([] {});
}

void LiveBadgeLane::begin(const std::string& meeting) {
  finish(parts_.now());
  meeting_ = meeting;
  book_ = {};
  announcedRescan_ = announcedDegrade_ = announcedGalleryUp_ = markAttempted_ = false;
  warnedDegraded_ = false;
  staleStreak_ = awaitingBeats_ = 0;
  std::optional<std::int32_t> pid;
  try {
    if (parts_.pid) pid = parts_.pid(meeting);
  } catch (const std::exception&) {
    pid.reset();
  }
  if (pid && parts_.makeReader) reader_ = parts_.makeReader(*pid);
  if (reader_) (void)reader_->rescan();
  if (!reader_ && !warnedDegraded_) {
    warnedDegraded_ = true;
    log("badge lane \u2014 no readable meeting window for " + meeting +
        "; the badge record stays empty and naming falls back to the glow stamps (degraded, meeting unaffected)");
  }
  std::weak_ptr<LiveBadgeLane> weak = shared_from_this();
  sweepTimer_ = std::make_unique<LiveTimer>(queue_, parts_.sweepEvery, parts_.sweepEvery, [weak] {
    if (auto self = weak.lock()) self->beat();
  });
  flushTimer_ = std::make_unique<LiveTimer>(queue_, parts_.flushEvery, parts_.flushEvery, [weak] {
    if (auto self = weak.lock()) self->flush();
  });
}

void LiveBadgeLane::observe(double at, const std::optional<std::string>& holder) {
  std::set<std::string> selves;
  try {
    if (parts_.selfNames)
      for (const auto& n : parts_.selfNames()) selves.insert(text::lower(n));
  } catch (const std::exception&) {
    selves.clear();
  }
  if (auto stamp = book_.observe(engine::Instant(at), holder, selves)) pending_.push_back(std::move(*stamp));
}

void LiveBadgeLane::ingest(const engine::BadgeBeat& reading) {
  observe(parts_.now(), reading.holder);
  if (markAttempted_ || reading.tiles < 1 || !meeting_) return;
  markAttempted_ = true;
  try {
    if (parts_.markLane) parts_.markLane(*meeting_, std::string(engine::ActiveSpeakerBadge::laneFine));
  } catch (const std::exception& e) {
    log("badge lane \u2014 lane marker write failed for " + *meeting_ + ": " + e.what() +
        " (the record stays markerless and naming falls back to grid detection; not retried this meeting)");
  }
}

void LiveBadgeLane::beat() {
  if (!meeting_ || !reader_ || disabled(*meeting_)) return;
  const std::string& meeting = *meeting_;
  const auto reading = reader_->beat();
  ingest(reading);
  using Health = engine::BadgeBeat::Health;
  switch (reading.health) {
    case Health::ok: staleStreak_ = 0; break;
    case Health::awaitingGallery: {
      staleStreak_ = 0;
      ++awaitingBeats_;
      if (awaitingBeats_ % awaitingRescanEveryBeats == 1) {
        const int tiles = reader_->rescan();
        if (tiles > 0) {
          if (!announcedGalleryUp_) {
            announcedGalleryUp_ = true;
            log("badge lane \u2014 gallery up for " + meeting + ", " + std::to_string(tiles) + " tile(s) after " +
                std::to_string(awaitingBeats_) + " beat(s) of waiting; the badge record starts here.");
          }
          ingest(reader_->beat());
          return;
        }
      }
      if (awaitingBeats_ >= awaitingDegradeAfterBeats && !announcedDegrade_) {
        announcedDegrade_ = true;
        log("badge lane DEGRADED for " + meeting + " \u2014 no gallery has rendered in " +
            std::to_string(awaitingBeats_) +
            " beats. Still beating on the same schedule (a gallery can still arrive); one line per meeting.");
      }
      break;
    }
    case Health::stale: {
      const int tiles = reader_->rescan();
      if (!announcedRescan_) {
        announcedRescan_ = true;
        log("badge lane \u2014 tile cache went stale for " + meeting + "; re-scanned to " + std::to_string(tiles) +
            " tile(s). Logged once per meeting; later re-scans are silent.");
      }
      if (tiles > 0) {
        staleStreak_ = 0;
        return;
      }
      ++staleStreak_;
      if (staleStreak_ >= degradeAfterBeats && !announcedDegrade_) {
        announcedDegrade_ = true;
        log("badge lane DEGRADED for " + meeting + " \u2014 " + std::to_string(staleStreak_) +
            " consecutive beats found no readable tile. Still beating (a gallery can come back); one line per meeting.");
      }
      break;
    }
  }
}

void LiveBadgeLane::flush() {
  if (!meeting_ || pending_.empty()) return;
  const std::string meeting = *meeting_;
  if (disabled(meeting)) {
    pending_.clear();
    return;
  }
  auto rows = std::move(pending_);
  pending_.clear();
  try {
    if (parts_.append) parts_.append(meeting, rows);
  } catch (const std::exception& e) {
    bool first = false;
    {
      std::lock_guard g(lock_);
      first = disabled_.emplace(meeting, e.what()).second;
    }
    if (first)
      log("badge lane DISABLED for " + meeting + ": badge write: " + e.what() +
          " \u2014 the meeting keeps recording normally; naming falls back to the glow stamps (fail-open)");
  }
}

void LiveBadgeLane::finish(double at) {
  if (meeting_)
    if (auto stamp = book_.close(engine::Instant(at))) pending_.push_back(std::move(*stamp));
  flush();
  pending_.clear();
  if (sweepTimer_) sweepTimer_->cancel();
  if (flushTimer_) flushTimer_->cancel();
  sweepTimer_.reset();
  flushTimer_.reset();
  reader_.reset();
  meeting_.reset();
  book_ = {};
}

}  // namespace quorvan::live
