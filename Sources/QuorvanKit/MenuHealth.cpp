#include "QuorvanKit/MenuHealth.h"

#include <cstddef>
#include <string_view>

#include "QuorvanWire/StoreMessage.h"

namespace quorvan::kit {

std::string MenuHeaderTitle::title(std::string_view product, const std::optional<std::string>& version,
                                   const std::optional<std::string>& build) {
  return std::string(product) + " (v" + version.value_or(std::string(unknown)) + " \u00b7 build " +
         build.value_or(std::string(unknown)) + ")";
}

std::optional<MenuHealth::Paused> MenuHealth::pauseIn(std::string_view part) {
  if (part == "recording stopped (by you \u2014 start it from the menu bar)") return Paused{};
  constexpr std::string_view lead = "recording paused (resumes ";
  if (!part.starts_with(lead) || !part.ends_with(")")) return std::nullopt;
  const auto at = part.substr(lead.size(), part.size() - lead.size() - 1);
  if (at.find_first_of("()") != std::string_view::npos) return std::nullopt;
  if (at.empty()) return Paused{};
  return Paused{std::string(at)};
}

MenuHealth MenuHealth::decide(const wire::GatewayResponse& health, std::optional<DoorFault> fault,
                              wire::ClientProfile profile) {
  if (const auto* failure = health.as<wire::reply::Failure>())
    return {Attention{fault ? DoorFaults::menuLine(*fault, profile) : failure->message}};
  const auto* text = health.as<wire::reply::Text>();
  if (!text) return {Attention{std::string(unreadable)}};
  // The daemon's health line leads with "unhealthy: ", a word for programs: the user
  // reads the reason alone.
  static constexpr std::string_view lead = "unhealthy: ";
  std::string t = text->value.starts_with(lead) ? text->value.substr(lead.size()) : text->value;
  constexpr std::string_view dot = " \u00b7 ";
  // The verdict is the pause, or a pause holds behind a verdict ranked above it (the
  // part after the verdict that is exactly the pause's words): taken out of what the
  // rest of the line is read for, so a verdict reads as it would unpaused. Only there:
  // the daemon says the pause nowhere else, and the notes further on carry names from
  // outside (programs, windows, rows), so the same words among them are no pause.
  std::optional<Paused> pausedBehind;
  std::string rest;
  for (std::size_t at = 0, part = 0;; ++part) {
    const auto end = t.find(dot, at);
    const std::string_view piece =
        std::string_view(t).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // "healthy" is never followed by a pause: a paused daemon's verdict is the pause.
    const bool pauseHere = part == 0 || (part == 1 && !t.starts_with("healthy \u00b7 "));
    if (const auto pause = pauseHere ? pauseIn(piece) : std::nullopt) {
      if (part == 0) return {*pause};
      pausedBehind = pause;
    } else {
      rest += (part == 0 ? "" : std::string(dot)) + std::string(piece);
    }
    if (end == std::string::npos) break;
    at = end + dot.size();
  }
  t = std::move(rest);
  MenuHealth out = verdict(t);
  out.pausedBehind = pausedBehind;
  return out;
}

MenuHealth MenuHealth::verdict(const std::string& t) {
  // "healthy · …" still records. Of the notes after it, those that say what on screen
  // is not recorded (browser windows whose page cannot be read, or that are taken as
  // private because their check could not decide) are the user's to know: the menu
  // names them beside "Recording", for as long as health does. The others (rows an old
  // store holds that could not be read) are for whoever asks health, not an alarm.
  if (t == "healthy") return {Recording{}};
  if (constexpr std::string_view healthyLead = "healthy \u00b7 "; t.starts_with(healthyLead)) {
    constexpr std::string_view dot = " \u00b7 ";
    std::optional<std::string> leftOut;
    std::size_t at = healthyLead.size();
    while (at <= t.size()) {
      const auto end = t.find(dot, at);
      const std::string note = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
      static constexpr std::string_view leftOutNotes[] = {
          " browser window is not recorded", " browser windows are not recorded",
          " browser window is taken as private and not recorded", " browser windows are taken as private and not recorded"};
      for (const auto said : leftOutNotes)
        if (note.find(said) != std::string::npos) {
          leftOut = leftOut ? *leftOut + "; " + note : note;
          break;
        }
      if (end == std::string::npos) break;
      at = end + dot.size();
    }
    return {Recording{leftOut}};
  }
  // Said to the user as it stands, not as a fault.
  if (t.ends_with(wire::StoreMessage::setupUnfinished)) return {Attention{std::string(wire::StoreMessage::setupUnfinished)}};
  return {Attention{t}};
}

}  // namespace quorvan::kit
