#include "QuorvanRules/Delivery/Shortcuts/ShortcutLookup.h"

#include <map>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanRules/Delivery/Shortcuts/ShortcutTrigger.h"

namespace quorvan::rules {

std::optional<std::string> ShortcutLookup::name(const engine::Note& note) {
  auto it = note.filters.find(std::string(nameKey));
  if (it == note.filters.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&it->second.value);
  if (text == nullptr) return std::nullopt;
  auto cleaned = ShortcutTrigger::clean(text::trimmed(*text));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::optional<engine::Note> ShortcutLookup::newest(const std::vector<engine::Note>& notes) {
  const engine::Note* best = nullptr;
  for (const auto& n : notes) {
    if (best == nullptr || n.editedAt.value_or(n.createdAt).seconds > best->editedAt.value_or(best->createdAt).seconds)
      best = &n;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<engine::Note> ShortcutLookup::winner(const std::vector<engine::Note>& notes, const std::string& wanted) {
  std::vector<engine::Note> named;
  for (const auto& n : notes)
    if (n.path == engine::MemoryPath::root && name(n) == wanted) named.push_back(n);
  return newest(named);
}

std::string ShortcutLookup::whenLabel(const engine::Note& note) {
  if (note.title) {
    auto line = engine::NoteCards::singleLine(*note.title);
    if (!line.empty()) return line;
  }
  return engine::NoteCards::fallbackTitle(note.text);
}

std::vector<ShortcutListing> ShortcutLookup::listing(const std::vector<engine::Note>& notes) {
  std::map<std::string, std::vector<engine::Note>> groups;  // sorted by name
  for (const auto& n : notes) {
    if (n.path != engine::MemoryPath::root) continue;
    if (auto key = name(n)) groups[*key].push_back(n);
  }
  std::vector<ShortcutListing> out;
  for (const auto& [key, group] : groups)
    out.push_back({key, whenLabel(*newest(group)), static_cast<std::int64_t>(group.size())});
  return out;
}

}  // namespace quorvan::rules
