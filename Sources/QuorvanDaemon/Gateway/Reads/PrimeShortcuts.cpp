#include "QuorvanDaemon/Gateway/Reads/PrimeShortcuts.h"

#include <chrono>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanRules/Delivery/Shortcuts/ShortcutLookup.h"
#include "QuorvanRules/Delivery/Shortcuts/ShortcutTrigger.h"

namespace quorvan::daemon::PrimeShortcuts {

std::int64_t momentCount(engine::DataReader& reader) {
  try {
    std::int64_t total = 0;
    for (const auto& d : reader.storageByDay()) total += d.count;
    return total;
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<wire::ShortcutInjection> resolve(const std::string& prompt, const std::optional<std::string>& scope,
                                               engine::NotesReader* notes, engine::DataReader& reader,
                                               const std::string& version, const std::string& build) {
  using rules::ShortcutAsk;
  auto asked = rules::ShortcutTrigger::ask(prompt);
  if (std::holds_alternative<ShortcutAsk::None>(asked.value) || notes == nullptr) return std::nullopt;

  auto start = std::chrono::steady_clock::now();
  auto record = [&] {
    if (auto* s = engine::ServeStamps::current())
      s->addShortcut(std::chrono::duration_cast<engine::ServeStamps::Duration>(std::chrono::steady_clock::now() - start));
  };
  std::vector<engine::Note> shortcuts;
  try {
    shortcuts = notes->notesByKind(std::string(engine::MemoryPath::shortcutKind), std::nullopt, std::nullopt);
  } catch (...) {
    record();
    throw;
  }
  auto listed = [&] {
    std::vector<wire::ShortcutRow> rows;
    for (const auto& l : rules::ShortcutLookup::listing(shortcuts)) rows.push_back({l.name, l.when, l.copies});
    return rows;
  };

  std::optional<wire::ShortcutInjection> out;
  if (const auto* detail = std::get_if<ShortcutAsk::Detail>(&asked.value)) {
    auto rows = listed();
    wire::ShortcutDetail d;
    d.name = detail->name;
    if (auto winner = rules::ShortcutLookup::winner(shortcuts, detail->name)) {
      d.when = rules::ShortcutLookup::whenLabel(*winner);
      d.body = winner->text;
    }
    for (const auto& row : rows) {
      if (row.name == detail->name) {
        d.duplicates = row.duplicates;
        break;
      }
    }
    out = wire::ShortcutInjection::List{std::move(rows), std::nullopt, std::move(d)};
  } else if (const auto* fire = std::get_if<ShortcutAsk::Fire>(&asked.value)) {
    if (auto winner = rules::ShortcutLookup::winner(shortcuts, fire->name))
      out = wire::ShortcutInjection::Fired{fire->name, winner->text, fire->argument};
  } else if (std::holds_alternative<ShortcutAsk::List>(asked.value)) {
    out = wire::ShortcutInjection::List{listed(), std::nullopt, std::nullopt};
  } else {
    wire::ShortcutCard card;
    card.scope = scope.value_or(std::string(engine::MemoryPath::root));
    card.moments = momentCount(reader);
    try {
      card.memories = notes->noteCount();
    } catch (...) {
      card.memories = 0;
    }
    try {
      card.meetings = reader.meetingCount();
    } catch (...) {
      card.meetings = 0;
    }
    card.version = version;
    card.build = build;
    out = wire::ShortcutInjection::List{listed(), std::move(card), std::nullopt};
  }
  record();
  return out;
}

Primer::ShortcutResolver resolver(std::shared_ptr<engine::NotesReader> notes,
                                  std::shared_ptr<engine::DataReader> reader, std::string version, std::string build) {
  return [notes, reader, version, build](const std::string& prompt, const std::optional<std::string>& scope,
                                         engine::Instant) {
    return resolve(prompt, scope, notes.get(), *reader, version, build);
  };
}

}  // namespace quorvan::daemon::PrimeShortcuts
