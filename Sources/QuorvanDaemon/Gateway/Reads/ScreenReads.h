// ScreenReads: the banked screenshots as the read door hands them out. A window of a
// capture beat is addressed by "w" and its 1-based position among the beat's window
// moments; an empty handle means the asked moment's own window. A missing picture is
// always explained in a note (no frame banked, meeting screenshots off, an AI
// transcript), and a meeting window without a frame falls back to the meeting reel's
// nearest whole-display frame within 2 s. Store errors are thrown to the door.
// Stateless; safe from any thread the reader allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon::ScreenReads {

wire::GatewayResponse getScreen(engine::DataReader& reader, std::int64_t id, const std::string& window);
wire::GatewayResponse openScreens(engine::DataReader& reader, const std::vector<wire::ScreenRef>& refs);

// The index a handle names among `count` windows; an empty handle gives `own`.
std::optional<std::size_t> windowIndex(const std::string& handle, std::size_t own, std::size_t count);
std::string noWindow(std::int64_t id, const std::string& handle);
wire::ScreenImage screen(engine::DataReader& reader, std::int64_t asked, const engine::Moment& window,
                         const std::string& handle);

}  // namespace quorvan::daemon::ScreenReads
