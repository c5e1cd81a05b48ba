#include "QuorvanGrants/Grants.h"

namespace quorvan::grants {

std::string_view rawValue(GrantKind kind) {
  switch (kind) {
    case GrantKind::screenRecording: return "screenRecording";
    case GrantKind::accessibility: return "accessibility";
    case GrantKind::microphone: return "microphone";
  }
  return "";
}

std::string_view wire(GrantKind kind) {
  return kind == GrantKind::screenRecording ? std::string_view("screen_recording") : rawValue(kind);
}

std::string_view displayName(GrantKind kind) {
  switch (kind) {
    case GrantKind::screenRecording: return "Screen Recording";
    case GrantKind::accessibility: return "Accessibility";
    case GrantKind::microphone: return "Microphone";
  }
  return "";
}

std::string notGrantedReason(GrantKind kind) { return std::string(displayName(kind)) + " not granted"; }

std::optional<GrantKind> grantKindFromWire(std::string_view text) {
  for (auto kind : allGrantKinds)
    if (wire(kind) == text) return kind;
  return std::nullopt;
}

std::optional<GrantKind> grantKindFromRaw(std::string_view text) {
  for (auto kind : allGrantKinds)
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}

std::string_view rawValue(GrantState state) {
  switch (state) {
    case GrantState::granted: return "granted";
    case GrantState::denied: return "denied";
    case GrantState::notYetAsked: return "notYetAsked";
    case GrantState::unknown: return "unknown";
  }
  return "";
}

std::string_view wire(GrantState state) {
  return state == GrantState::notYetAsked ? std::string_view("not_yet_asked") : rawValue(state);
}

std::optional<GrantState> grantStateFromRaw(std::string_view text) {
  for (auto s : {GrantState::granted, GrantState::denied, GrantState::notYetAsked, GrantState::unknown})
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

std::vector<GrantStatus> GrantReading::census() {
  std::vector<GrantStatus> out;
  for (auto kind : allGrantKinds) out.push_back({kind, read(kind)});
  return out;
}

MockGrantReading MockGrantReading::granting(const std::set<GrantKind>& granted) {
  std::map<GrantKind, GrantState> states;
  for (auto kind : allGrantKinds) states[kind] = granted.count(kind) ? GrantState::granted : GrantState::unknown;
  return MockGrantReading(std::move(states));
}

GrantState MockGrantReading::read(GrantKind kind) {
  std::lock_guard guard(lock_);
  reads_.push_back(kind);
  auto found = states_.find(kind);
  return found == states_.end() ? GrantState::notYetAsked : found->second;
}

void MockGrantReading::set(GrantKind kind, GrantState state) {
  std::lock_guard guard(lock_);
  states_[kind] = state;
}

std::vector<GrantKind> MockGrantReading::reads() const {
  std::lock_guard guard(lock_);
  return reads_;
}

void MockGrantAsking::ask(GrantKind kind) {
  std::lock_guard guard(lock_);
  asked_.push_back(kind);
}

std::vector<GrantKind> MockGrantAsking::asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

bool GrantGate::captureAllowed() const {
  return setupFinished() && reading_->holds(GrantKind::screenRecording) && reading_->holds(GrantKind::accessibility);
}

std::vector<GrantKind> GrantGate::missing() const {
  std::vector<GrantKind> out;
  for (auto kind : required)
    if (!reading_->holds(kind)) out.push_back(kind);
  return out;
}

std::optional<std::string> GrantGate::healthReason() const {
  if (!setupFinished()) return std::string(setupUnfinishedReason);
  auto gone = missing();
  if (gone.empty()) return std::nullopt;
  std::string out;
  for (auto kind : gone) {
    if (!out.empty()) out += "; ";
    out += notGrantedReason(kind);
  }
  return out;
}

}  // namespace quorvan::grants
