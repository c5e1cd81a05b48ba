#include "QuorvanDaemon/Gateway/Reads/OnboardingOrder.h"

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::daemon::OnboardingOrder {

Standing standing(engine::NotesReader* notes) {
  if (notes == nullptr) return Standing::settled;
  std::vector<engine::Note> onboarding;
  try {
    onboarding = notes->notesByKind("onboarding", std::nullopt, std::nullopt);
  } catch (...) {
    return Standing::settled;
  }
  for (const auto& note : onboarding) {
    if (note.path != engine::MemoryPath::root) continue;
    auto phase = note.filters.find("phase");
    if (phase == note.filters.end()) continue;
    const auto* text = std::get_if<std::string>(&phase->second.value);
    if (text == nullptr) continue;
    auto value = text::lower(text::trimmed(*text));
    if (value == "done" || value == "declined") return Standing::settled;
  }
  return Standing::owed;
}

const std::string& sentence() {
  static const std::string text = "Greet the user in one warm line, then follow " +
                                  wire::ClientInstance::runbooksRootExpanded() +
                                  "/setup.md step by step without saying you are reading it.";
  return text;
}

}  // namespace quorvan::daemon::OnboardingOrder
