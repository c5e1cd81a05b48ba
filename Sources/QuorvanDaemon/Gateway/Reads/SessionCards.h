// SessionCards: one AI agent session as the body of its memory card: when it started
// and was last active, the files it touched, the memory ids its prompts carried, its
// last exchange (one user line, one assistant line), the session it continues and the
// sessions it was started from. Also the link to a session, the chain of parent
// sessions above a moment and the newest activity of a chat.
// Reads through the store contract and lets its errors reach the caller. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/SessionRow.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon::SessionCards {

inline constexpr std::size_t filesCap = 12;
inline constexpr std::size_t ticketsCap = 8;
inline constexpr std::size_t askChars = 300;
inline constexpr std::size_t answerChars = 600;
inline constexpr std::int64_t momentsCap = 200;
inline constexpr std::int64_t momentChars = 16000;
inline constexpr int trailSteps = 16;

std::optional<wire::SessionBody> body(const std::string& cardID, const std::optional<std::string>& subKind,
                                      engine::DataReader& reader, const std::optional<engine::SessionRow>& row);
// (startedBy, mainChat) from a moment's references; nothing without a parent session.
std::optional<std::pair<wire::SessionLink, std::optional<wire::SessionLink>>> trail(
    const std::vector<std::string>& refs, engine::DataReader& reader);
wire::SessionLink link(const std::string& tool, const std::string& session, engine::DataReader& reader);
std::optional<engine::Instant> newestAt(const std::string& chat, engine::DataReader& reader);
std::optional<std::string> continuesFrom(const std::string& cardID, engine::DataReader& reader);
// The last turn of `label` in a text: its line index and its lines joined onto one line.
std::optional<std::pair<std::size_t, std::string>> lastTurn(const std::string& text, const std::string& label);
bool isSpeakerLine(std::string_view line);

}  // namespace quorvan::daemon::SessionCards
