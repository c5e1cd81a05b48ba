#include "QuorvanEngineLive/LiveRunnerCallbacks.h"

#include "QuorvanFoundations/Text.h"

namespace quorvan::live::LiveRunnerCallbacks {

std::vector<std::string> reelTextLines(const std::string& text, const std::optional<std::string>& speaker) {
  std::vector<std::string> out;
  std::string line;
  for (char32_t c : text::scalars(text)) {
    if (text::isLineBreak(c)) {
      if (!line.empty()) out.push_back(std::move(line));
      line.clear();
    } else {
      text::appendScalar(line, c);
    }
  }
  if (!line.empty()) out.push_back(std::move(line));
  if (speaker) out.push_back(*speaker);
  return out;
}

engine::MeetingQuiet meetingQuiet(bool halted, const engine::MeetingBox::Snapshot& snapshot) {
  if (halted) return engine::MeetingQuiet::paused();
  if (!snapshot.fresh) return engine::MeetingQuiet::stale();
  if (!snapshot.meeting) return engine::MeetingQuiet::quiet();
  return engine::MeetingQuiet::inCall(snapshot.meeting->description());
}

bool reelPermit(const engine::FocusReading& reading, const engine::IdentityPolicy& identity) {
  // A window whose privacy cannot be read may be private: it is never filmed.
  if (reading.incognito || reading.privacyUnknown) return false;
  return identity.identityTreatment(reading.surface()) == engine::Treatment::full;
}

}  // namespace quorvan::live::LiveRunnerCallbacks
