// CardReads: an identifier the memory hands out turned into something to look at.
// `grab` answers one card for a chapter ("ch:"), a note ("m:"), a moment (a plain
// integer), an entity or an agent session; `getMoment` writes a plain-text view of one
// captured moment with its entities, text, files and the windows captured with it.
// An identifier of no known form, or one that names nothing, is a `thing` without a
// card, never a failure. Store errors are thrown to the door (its "read failed: "
// reply); only the session-row lookup and the open stamp swallow theirs.
// Stateless; safe from any thread the reader allows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/Note.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Notes/SessionStore.h"
#include "QuorvanEngine/Recall/RecallServeStore.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon::CardReads {

// A moment's text beyond this many characters is cut unless the whole text is asked for.
inline constexpr std::size_t bodyCap = 16000;
// The files section lists at most this many paths.
inline constexpr std::size_t filesShown = 20;

struct Sources {
  engine::DataReader& reader;
  engine::NotesReader* notes = nullptr;            // no notes reader: "m:" ids answer no card
  engine::SessionStore* sessions = nullptr;        // the session desk's store, optional
  engine::RecallServeStore* recallServe = nullptr;  // the ledger of opened cards, optional
  // The door's chapter card for a "ch:" id (no excerpt, no query, no reasons).
  std::function<std::optional<wire::Card>(const std::string&)> chapterCard;
};

wire::GatewayResponse grab(const Sources& from, const std::string& id, const std::optional<std::string>& session,
                           bool full, const std::optional<std::string>& subagent, engine::Instant now);
wire::GatewayResponse getMoment(engine::DataReader& reader, const std::string& id);

std::optional<wire::MomentBody> momentBody(engine::DataReader& reader, std::int64_t id, bool full);
// The session link id of a note's subagent (its own, or its Cursor parent chat's child).
std::optional<std::string> subagentCard(const engine::Note& note, engine::DataReader& reader);
std::optional<std::string> cursorChild(const engine::Note& note, engine::DataReader& reader);
// The text cut at the last line break before `limit` characters, and the characters hidden.
std::pair<std::string, std::int64_t> capped(std::string_view text, std::size_t limit);
std::string filesSection(const std::vector<std::string>& paths);
// An integral value as an integer, any other in its shortest decimal form.
std::string n(double value);

}  // namespace quorvan::daemon::CardReads
