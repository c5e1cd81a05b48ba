#include "QuorvanDaemon/Gateway/Reads/SessionDesk.h"

#include <cmath>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/SessionRow.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscriptFiles.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

std::optional<engine::SessionRow> SessionDesk::row(const std::string& id) const {
  try {
    return store_->session(id);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> SessionDesk::scope(const std::string& id) const {
  auto r = row(id);
  if (!r) return std::nullopt;
  return r->scopeActive;
}

std::optional<std::string> SessionDesk::setScope(const std::string& id, const std::string& scope,
                                                 engine::Instant now) const {
  try {
    return store_->setScope(id, scope, std::string(engine::SessionScopeSource::tool), now);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<engine::SessionRow> SessionDesk::recent(const std::string& scope, const std::string& excluding,
                                                    engine::Instant since, std::int64_t minPrompts,
                                                    std::int64_t limit) const {
  try {
    return store_->recentInScope(scope, excluding, since, minPrompts, limit);
  } catch (...) {
    return {};
  }
}

std::string SessionDesk::sight(const std::string& id, const std::string& harness, const std::optional<std::string>& cwd,
                               const std::optional<std::string>& transcript, bool countsPrompt,
                               engine::Instant now) const {
  std::string guess(engine::MemoryPath::root);
  try {
    if (cwd) {
      auto registry = registry_ ? registry_() : std::vector<rules::ConnectedFolder>{};
      if (auto mapped = rules::HomeResolution::mappedFolder(*cwd, registry)) guess = *mapped;
    }
    engine::TypedPromptsReader typed = [harness, transcript]() -> std::optional<engine::TypedPrompts> {
      if (harness != engine::ClaudeTranscript::harness || !transcript) return std::nullopt;
      return engine::ClaudeTranscript::typedPrompts(transcript);
    };
    auto stored = store_->sight(id, harness, guess, cwd, transcript, countsPrompt, typed, now);
    if (stored) return stored->scopeActive;
  } catch (...) {
  }
  return guess;
}

bool SessionDesk::opensSession(const std::string& id, const std::string& harness,
                               const std::optional<std::string>& transcript) const {
  if (harness == engine::ClaudeTranscript::harness) {
    if (!transcript) return false;
    return engine::ClaudeTranscript::isFirstPrompt(transcript).value_or(true);
  }
  try {
    return !store_->session(id).has_value();
  } catch (...) {
    return false;
  }
}

std::optional<std::int64_t> SessionDesk::promptsTotal(std::optional<engine::Instant> bornAtOrAfter) const {
  if (!bornAtOrAfter) return 0;
  try {
    std::int64_t total = 0;
    for (const auto& r : store_->sessions())
      if (r.createdAt.seconds >= bornAtOrAfter->seconds) total += r.prompts;
    return total;
  } catch (...) {
    return std::nullopt;
  }
}

namespace SessionOffers {

std::string length(engine::Instant from, engine::Instant to) {
  auto minutes = static_cast<std::int64_t>(std::trunc((to.seconds - from.seconds) / 60));
  if (minutes < 0) return "0m";
  if (minutes < 60) return std::to_string(minutes) + "m";
  return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m";
}

wire::SessionOffer list(const std::string& scope, const std::vector<engine::SessionRow>& rows,
                        engine::DataReader& reader, engine::Instant now) {
  wire::SessionOffer offer;
  offer.scope = scope;
  for (const auto& r : rows) {
    auto artifact = engine::AgentSession::artifactID(r.harness, r.id);
    if (!artifact) continue;
    auto card = reader.card(*artifact, true);
    if (!card || !card->snippet || card->snippet->empty()) continue;
    auto days = engine::WallClock::calendarDaysBetween(r.lastSeenAt, now);
    std::string time = engine::WallClock::hhmm(r.lastSeenAt);
    std::string when = days == 0   ? "today " + time
                       : days == 1 ? "yesterday " + time
                                   : engine::WallClock::weekday(r.lastSeenAt) + " " + time;
    offer.rows.push_back({*artifact, *card->snippet, when, length(r.createdAt, r.lastSeenAt), r.prompts});
  }
  return offer;
}

}  // namespace SessionOffers

}  // namespace quorvan::daemon
