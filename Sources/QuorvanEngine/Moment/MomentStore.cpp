#include "QuorvanEngine/Moment/MomentStore.h"

#include <charconv>
#include <exception>
#include <string>
#include <string_view>

#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {

// Shortest text that reads back as the same double.
std::string secondsText(double seconds) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(seconds);
}

// The lane health names while moments cannot be written: whatever part of a moment
// failed, what the user loses is the window it records.
constexpr std::string_view lane = "storing windows";

}  // namespace

MomentStore::MomentStore(std::shared_ptr<DataStore> data, std::int64_t dwellFloor)
    : data_(std::move(data)), dwellFloor_(dwellFloor) {}

template <class Label, class Write>
bool MomentStore::writeThrough(Label&& label, Write&& write) {
  if (!data_) return false;
  std::string error;
  try {
    write(*data_);
    StoreLanes::succeeded(std::string(lane));
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  ++persistFailures_;
  StoreLanes::failed(std::string(lane), error);
  Trace::log("store", [&] { return "PERSIST FAILED — " + std::string(label()) + ": " + error; });
  return false;
}

void MomentStore::settled(const Moment& moment) const {
  if (!settled_ || moment.focusState == FocusState::live) return;
  try {
    settled_();
  } catch (...) {
    // Only a prompt to distil sooner: the periodic pass still comes.
  }
}

void MomentStore::append(const Moment& moment, const std::optional<std::string>& text,
                         const std::optional<std::vector<TextLine>>& lineBoxes, const std::vector<std::string>& refs,
                         const std::vector<MomentSighting>& sightings, const std::optional<std::string>& session) {
  const auto id = moment.id;
  rows_[id] = moment;
  // Re-appending an id replaces what was held under it.
  texts_.erase(id);
  refsByID_.erase(id);
  sessionByID_.erase(id);
  peopleByID_.erase(id);
  if (text) texts_[id] = *text;
  if (!refs.empty()) refsByID_[id] = refs;
  if (session) sessionByID_[id] = *session;
  if (!sightings.empty()) {
    std::vector<std::string> names;
    names.reserve(sightings.size());
    for (const auto& s : sightings) names.push_back(s.name);
    peopleByID_[id] = std::move(names);
  }
  if (writeThrough([&] { return "append moment " + std::to_string(id); },
                   [&](DataStore& d) { d.append(moment, text, lineBoxes, refs, sightings, session); }))
    settled(moment);
}

void MomentStore::appendWithPosition(const Moment& moment, const std::optional<std::string>& text,
                                     const std::vector<std::string>& refs, const TranscriptPosition& position,
                                     const std::vector<std::string>& lineIDs) {
  const auto id = moment.id;
  rows_[id] = moment;
  texts_.erase(id);
  refsByID_.erase(id);
  sessionByID_.erase(id);
  peopleByID_.erase(id);
  if (text) texts_[id] = *text;
  if (!refs.empty()) refsByID_[id] = refs;
  if (writeThrough([&] { return "append moment " + std::to_string(id) + " at " + position.key; },
                   [&](DataStore& d) { d.appendWithPosition(moment, text, refs, position, lineIDs); }))
    settled(moment);
}

bool MomentStore::putTranscriptPositions(const std::vector<TranscriptPosition>& put,
                                         const std::vector<std::string>& drop) {
  if (put.empty() && drop.empty()) return true;
  return writeThrough([&] { return "transcript positions (" + std::to_string(put.size() + drop.size()) + ")"; },
                      [&](DataStore& d) { d.putTranscriptPositions(put, drop); });
}

bool MomentStore::putSetting(const std::string& key, const std::string& value) {
  return writeThrough([&] { return "setting " + key; }, [&](DataStore& d) { d.putSetting(key, value); });
}

void MomentStore::close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                        bool aiProc) {
  auto it = rows_.find(id);
  if (it == rows_.end()) return;
  if (dwell < dwellFloor_ && dwellAI < 1) {
    const Moment& m = it->second;
    Trace::log("capture", [&] {
      return "dwell-floor DROP moment " + std::to_string(id) + " [" + m.app + "] dwell=" + std::to_string(dwell) +
             "s ai=" + std::to_string(dwellAI) + "s < floor " + std::to_string(dwellFloor_) + "s — window " +
             m.window.description();
    });
    deleteMoment(id);
    return;
  }
  Moment& m = it->second;
  m.dwellAttended = dwell;
  m.dwellAI = dwellAI;
  m.dwellActive = dwellActive;
  m.aiProc = aiProc;
  m.focusState = FocusState::focused;
  if (writeThrough([&] { return "close moment " + std::to_string(id); },
                   [&](DataStore& d) { d.close(id, dwell, dwellAI, dwellActive, aiProc); }))
    settled(m);
}

void MomentStore::stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive,
                             bool aiProc) {
  auto it = rows_.find(id);
  if (it == rows_.end() || it->second.focusState != FocusState::live) return;
  Moment& m = it->second;
  m.dwellAttended = dwell;
  m.dwellAI = dwellAI;
  m.dwellActive = dwellActive;
  m.aiProc = aiProc;
  writeThrough([&] { return "stamp dwell " + std::to_string(id); },
               [&](DataStore& d) { d.stampDwell(id, dwell, dwellAI, dwellActive, aiProc); });
}

void MomentStore::putSessionFacts(const std::string& tool, const std::string& session, const AgentSessionFacts& facts,
                                  const std::optional<std::string>& parent, Instant at) {
  writeThrough([&] { return "session facts " + tool + ":" + session; },
               [&](DataStore& d) { d.putSessionFacts(tool, session, facts, parent, at); });
}

void MomentStore::fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title) {
  writeThrough([&] { return "session title " + tool + ":" + session; },
               [&](DataStore& d) { d.fillSessionTitle(tool, session, title); });
}

void MomentStore::forget(std::int64_t id) {
  rows_.erase(id);
  texts_.erase(id);
  refsByID_.erase(id);
  sessionByID_.erase(id);
  peopleByID_.erase(id);
}

void MomentStore::deleteMoment(std::int64_t id) {
  forget(id);
  writeThrough([&] { return "drop moment " + std::to_string(id); }, [&](DataStore& d) { d.deleteMoment(id); });
}

void MomentStore::prune(Instant olderThan, const LedgerInvalidation& ledger) {
  trimInMemory(olderThan);
  writeThrough([&] { return "prune < " + secondsText(olderThan.seconds); },
               [&](DataStore& d) { d.prune(olderThan, ledger); });
}

void MomentStore::trimInMemory(Instant olderThan) {
  std::vector<std::int64_t> old;
  for (const auto& [id, m] : rows_)
    if (m.at < olderThan) old.push_back(id);
  for (auto id : old) forget(id);
}

std::vector<Moment> MomentStore::all() const {
  std::vector<Moment> out;
  out.reserve(rows_.size());
  for (const auto& [id, m] : rows_) out.push_back(m);
  return out;
}

std::optional<Moment> MomentStore::moment(std::int64_t id) const {
  auto it = rows_.find(id);
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MomentStore::text(std::int64_t id) const {
  auto it = texts_.find(id);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MomentStore::refs(std::int64_t id) const {
  auto it = refsByID_.find(id);
  return it == refsByID_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> MomentStore::people(std::int64_t id) const {
  auto it = peopleByID_.find(id);
  return it == peopleByID_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> MomentStore::session(std::int64_t id) const {
  if (auto it = refsByID_.find(id); it != refsByID_.end())
    if (auto parts = SessionRef::first(it->second)) return parts->session;
  if (auto it = sessionByID_.find(id); it != sessionByID_.end()) return it->second;
  return std::nullopt;
}

}  // namespace quorvan::engine
