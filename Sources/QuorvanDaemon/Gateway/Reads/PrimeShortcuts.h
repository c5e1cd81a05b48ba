// PrimeShortcuts: the shortcut that rides an agent's prompt. A prompt that fires,
// details or lists a shortcut, or asks for the memory card, gets its block in the
// primed reply; every other prompt reads no notes at all. Failing to read the shortcut
// notes is thrown (the primer marks the shortcut unreadable); the card's counts never
// fail, each unreadable one is 0. The time spent goes to the bound serve stamps.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QuorvanDaemon/Gateway/Reads/Primer.h"

namespace quorvan::daemon::PrimeShortcuts {

std::optional<wire::ShortcutInjection> resolve(const std::string& prompt, const std::optional<std::string>& scope,
                                               engine::NotesReader* notes, engine::DataReader& reader,
                                               const std::string& version, const std::string& build);
// The number of stored moments: the sum of the store's moments per day, 0 when unreadable.
std::int64_t momentCount(engine::DataReader& reader);

// The resolver the primer holds, over shared readers.
Primer::ShortcutResolver resolver(std::shared_ptr<engine::NotesReader> notes,
                                  std::shared_ptr<engine::DataReader> reader, std::string version, std::string build);

}  // namespace quorvan::daemon::PrimeShortcuts
