#include "QuorvanSettingsApp/JourneyWords.h"

namespace quorvan::settings::JourneyWords::LocalModels {

std::string rowState(std::string_view state, const std::optional<std::string>& size) {
  if (!size) return std::string(state);
  return *size + " \u00B7 " + std::string(state);
}

std::string rowProgress(std::string_view done, std::string_view total) { return std::string(done) + " of " + std::string(total); }

std::string rowProgressSoFar(std::string_view done) { return std::string(done) + " so far"; }

std::string totalLine(std::string_view done, std::string_view total) {
  return std::string(done) + " of " + std::string(total) + " so far.";
}

std::string estimate(std::string_view clock, std::int64_t minutes) {
  return "At the current rate, done by about " + std::string(clock) + ", in " + std::to_string(minutes) + " minutes.";
}

std::string hint(const std::optional<std::string>& app, std::string_view total, bool nothingStaysBehind) {
  return "**Why we are telling you.** So you know what is happening on your computer. Quorvan itself is " +
         app.value_or("small") + ". The models are " + std::string(total) + ". If that is too much, you can back out now" +
         (nothingStaysBehind ? " and nothing stays behind." : ".");
}

}  // namespace quorvan::settings::JourneyWords::LocalModels

namespace quorvan::settings::JourneyWords::PlugIn {

std::string noAppLine(bool anyInstalled) {
  const std::string later = "plug it in later from Settings \u203A Connected Apps.";
  if (!anyInstalled)
    return "None of these AIs is installed on this computer. Install one and switch it on here, or skip for now and " +
           later;
  return "Switch on at least one AI to go on, or skip for now and " + later;
}

}  // namespace quorvan::settings::JourneyWords::PlugIn
