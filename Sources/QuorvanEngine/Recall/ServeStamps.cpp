#include "QuorvanEngine/Recall/ServeStamps.h"

#include <array>

namespace quorvan::engine {

namespace {

thread_local std::shared_ptr<ServeStamps> tCurrent;

constexpr std::array<std::pair<FingerprintFallback, std::string_view>, 5> kFallbacks{{
    {FingerprintFallback::deadline, "deadline"},
    {FingerprintFallback::down, "down"},
    {FingerprintFallback::empty, "empty"},
    {FingerprintFallback::floor, "floor"},
    {FingerprintFallback::store, "store"},
}};

}  // namespace

namespace FingerprintFallbacks {

std::string_view rawValue(FingerprintFallback f) {
  for (const auto& [c, raw] : kFallbacks) {
    if (c == f) return raw;
  }
  return "";
}

std::optional<FingerprintFallback> fromRawValue(std::string_view raw) {
  for (const auto& [c, r] : kFallbacks) {
    if (r == raw) return c;
  }
  return std::nullopt;
}

}  // namespace FingerprintFallbacks

ServeStamps::Bind::Bind(std::shared_ptr<ServeStamps> stamps) : previous_(std::move(tCurrent)) {
  tCurrent = std::move(stamps);
}

ServeStamps::Bind::~Bind() { tCurrent = std::move(previous_); }

ServeStamps* ServeStamps::current() { return tCurrent.get(); }

std::shared_ptr<ServeStamps> ServeStamps::currentShared() { return tCurrent; }

std::int64_t ServeStamps::wholeMillis(Duration d) {
  if (d.count() <= 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

#define QUORVAN_ADDER(name, field)            \
  void ServeStamps::name(Duration d) {        \
    std::lock_guard<std::mutex> guard(lock_); \
    field += d;                               \
  }
QUORVAN_ADDER(addRecall, recallTotal_)
QUORVAN_ADDER(addIDFetch, idFetchTotal_)
QUORVAN_ADDER(addTrim, trimTotal_)
QUORVAN_ADDER(addChapters, chaptersTotal_)
QUORVAN_ADDER(addRankRest, rankRestTotal_)
QUORVAN_ADDER(addWalls, wallsTotal_)
QUORVAN_ADDER(addHydrate, hydrateTotal_)
QUORVAN_ADDER(addSight, sightTotal_)
QUORVAN_ADDER(addJustEnded, justEndedTotal_)
#undef QUORVAN_ADDER

void ServeStamps::addShortcut(Duration d) {
  std::lock_guard<std::mutex> guard(lock_);
  shortcutTotal_ += d;
  shortcutRanFlag_ = true;
}

void ServeStamps::addFTS(RecallTier tier, Duration d) {
  std::lock_guard<std::mutex> guard(lock_);
  switch (tier) {
    case RecallTier::slice: ftsSliceTotal_ += d; break;
    case RecallTier::title: ftsTitleTotal_ += d; break;
    case RecallTier::note: ftsNoteTotal_ += d; break;
  }
}

void ServeStamps::addFingerprint(Duration d, std::optional<FingerprintFallback> fellBack, bool asked) {
  std::lock_guard<std::mutex> guard(lock_);
  fingerprintTotal_ += d;
  fingerprintFellBack_ = fellBack;
  if (asked) fingerprintAskedFlag_ = true;
  fingerprintRanFlag_ = true;
}

void ServeStamps::addWalled(std::int64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  fingerprintWalledCount_ += n;
}

void ServeStamps::addCards(std::int64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  cardsCount_ += n;
}

#define QUORVAN_READER(type, name, field)     \
  type ServeStamps::name() const {            \
    std::lock_guard<std::mutex> guard(lock_); \
    return field;                             \
  }
QUORVAN_READER(ServeStamps::Duration, recall, recallTotal_)
QUORVAN_READER(ServeStamps::Duration, idFetch, idFetchTotal_)
QUORVAN_READER(ServeStamps::Duration, shortcut, shortcutTotal_)
QUORVAN_READER(bool, shortcutRan, shortcutRanFlag_)
QUORVAN_READER(ServeStamps::Duration, trim, trimTotal_)
QUORVAN_READER(ServeStamps::Duration, fingerprint, fingerprintTotal_)
QUORVAN_READER(std::optional<FingerprintFallback>, fingerprintFallback, fingerprintFellBack_)
QUORVAN_READER(bool, fingerprintAsked, fingerprintAskedFlag_)
QUORVAN_READER(bool, fingerprintRan, fingerprintRanFlag_)
QUORVAN_READER(std::int64_t, fingerprintWalled, fingerprintWalledCount_)
QUORVAN_READER(ServeStamps::Duration, ftsSlice, ftsSliceTotal_)
QUORVAN_READER(ServeStamps::Duration, ftsTitle, ftsTitleTotal_)
QUORVAN_READER(ServeStamps::Duration, ftsNote, ftsNoteTotal_)
QUORVAN_READER(ServeStamps::Duration, chapters, chaptersTotal_)
QUORVAN_READER(ServeStamps::Duration, rankRest, rankRestTotal_)
QUORVAN_READER(ServeStamps::Duration, walls, wallsTotal_)
QUORVAN_READER(ServeStamps::Duration, hydrate, hydrateTotal_)
QUORVAN_READER(std::int64_t, cards, cardsCount_)
QUORVAN_READER(ServeStamps::Duration, sight, sightTotal_)
QUORVAN_READER(ServeStamps::Duration, justEnded, justEndedTotal_)
#undef QUORVAN_READER

}  // namespace quorvan::engine
