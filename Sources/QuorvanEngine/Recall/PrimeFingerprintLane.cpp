#include "QuorvanEngine/Recall/PrimeFingerprintLane.h"

#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Recall/Recall.h"

namespace quorvan::engine {

FingerprintAnswer PrimeFingerprintLane::cards(const std::vector<float>& vector,
                                              const std::vector<std::int64_t>& askedIDs,
                                              const MemoryFingerprints& fingerprints, DataReader& reader,
                                              NotesReader* notes, const Tuning& tuning,
                                              const std::optional<std::string>& noteScope,
                                              const std::optional<std::string>& askingSession, Instant now) {
  if (!fingerprints.canAnswer()) return FingerprintAnswer::fellBack(FingerprintFallback::empty);
  std::vector<RankedCard> found;
  for (const auto& n : fingerprints.nearest(vector, seats)) {
    if (n.cosine >= tuning.fingerprintFloor) {
      found.push_back(RankedCard{"m:" + std::to_string(n.note), CandidateKind::note, n.cosine, {std::string(label)},
                                 std::nullopt});
    }
  }
  if (found.empty()) return FingerprintAnswer::fellBack(FingerprintFallback::floor);
  std::int64_t walled = 0;

  if (noteScope && !noteScope->empty()) {
    std::vector<RankedCard> scoped;
    for (auto& c : found) {
      if (auto id = Recall::noteID(c.id)) {
        bool in = false;
        if (notes) {
          try {
            auto note = notes->note(*id);
            in = note && noteInScope(noteScope, note->path);
          } catch (...) {
            in = false;
          }
        }
        if (!in) continue;
      }
      scoped.push_back(std::move(c));
    }
    walled = static_cast<std::int64_t>(found.size() - scoped.size());
    found = std::move(scoped);
  }

  auto asked = PrimeAskedIDs::cards(askedIDs, notes, noteScope, askingSession, now, tuning, reader);
  return FingerprintAnswer::answered(PrimeWordLane::merged(asked, found, 7), walled);
}

std::string PrimeFingerprintLane::document(const Note& note) {
  std::string out;
  const std::string title = note.title.value_or(std::string());
  for (const std::string* part : {&title, &note.text, &note.why}) {
    if (part->empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += *part;
  }
  return out;
}

}  // namespace quorvan::engine
