// MCPBridge: the MCP server's protocol handler. It answers initialize, ping,
// tools/list and tools/call, refuses every other method, frames each tool call
// (caller identity, required arguments) and dispatches it to one gateway request.
// It keeps no data between calls except the writer and the tool list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::mcp {

inline constexpr std::string_view protocolVersion = "2024-11-05";

class MCPBridge final {
 public:
  // Host operations of the screen tools: write one frame as a PNG, open files.
  using FrameToPNG = std::function<std::filesystem::path(const std::string& heic, std::int64_t moment,
                                                         const std::string& window)>;
  using OpenFiles = std::function<void(const std::vector<std::filesystem::path>&)>;

  MCPBridge(wire::QuorvanClient& client, std::optional<std::string> sessionID, FrameToPNG frameToPNG = {},
            OpenFiles openFiles = {});

  // One parsed message (a JSON object) to its reply, or nothing for a notification.
  std::optional<Json> handle(const Json& message);

  // The dispatcher: one framed tool call to its tool result.
  Json call(const std::string& name, const Json& args, const std::optional<std::string>& subagent,
            const std::optional<std::string>& session);

  // The five meeting tools; nothing for any other name.
  std::optional<Json> callMeeting(const std::string& name, const Json& args, const std::optional<std::string>& subagent,
                                  const std::optional<std::string>& session);
  static Json meetingText(const wire::GatewayResponse& reply);

  std::optional<std::string> writer() const;
  const std::optional<std::string>& sessionID() const { return sessionID_; }

  static const Json& tools();

  // Content helpers shared by every renderer.
  static Json textContent(const std::string& text);
  static Json errorContent(const std::string& text);
  static Json fallback(const wire::GatewayResponse& reply);
  static Json rendered(const wire::GatewayResponse& reply, bool defang);
  static std::string defangEnvelope(std::string_view text);
  static std::string cfStrippedTrim(std::string_view text);
  static Json withMeta(Json reply, const Json& keys);
  static std::optional<std::string> requiredArgumentFault(const std::string& tool, const Json& args);
  static std::string hms(std::int64_t seconds);
  static std::string hhmm(double epochSeconds);

  // Note results, presence and filter arguments.
  static Json noteWritten(const wire::GatewayResponse& reply);
  static Json noteText(const wire::GatewayResponse& reply);
  static Json noteEdited(const wire::GatewayResponse& reply);
  static Json noteDeleted(const wire::GatewayResponse& reply);
  static Json presence(const wire::GatewayResponse& reply);
  static std::string renderPresence(const wire::DayPresence& day, const std::optional<std::string>& focusApp);
  // A filters argument read: no map for an absent argument, else a map, or the refusal.
  struct FilterArgs {
    std::optional<wire::FilterMap> filters;
    std::optional<std::string> error;
  };
  static FilterArgs parseFilters(const Json* value);
  static std::string renderFilterValue(const wire::FilterValue& value);

  // Folding of stored text onto one line, and the session-list card.
  static std::string dropControls(std::string_view text);
  static std::string singleLine(std::string_view text);
  static std::string renderSessionList(const std::optional<wire::SessionOffer>& offer);

  // Memory cards.
  static Json cards(const wire::GatewayResponse& reply, bool windowed);
  static Json thing(const wire::GatewayResponse& reply);
  static Json byType(const wire::GatewayResponse& reply, const std::string& type);
  static Json listTypes(const wire::GatewayResponse& reply);
  static std::string renderCard(const wire::Card& card);
  static std::string renderNoteCard(const wire::Card& card);
  static std::string renderCompactRow(const wire::Card& card);
  static std::string renderSessionBody(const wire::SessionBody& body);
  static std::string renderMomentBody(const wire::MomentBody& body, const std::string& id);
  static std::string renderTrail(const std::optional<wire::SessionLink>& startedBy,
                                 const std::optional<wire::SessionLink>& mainChat);
  static std::string grouped(std::int64_t n);

  // Standing rules.
  static Json standingRules(const wire::GatewayResponse& reply, bool askedForCard,
                            std::optional<std::int64_t> cardCeiling, std::optional<std::int64_t> cardHeadCeiling);
  static std::optional<std::int64_t> validCeiling(const Json* value);
  static std::vector<std::string> preamble(const std::string& path);
  static std::string renderWalk(const wire::RulesWalk& walk);
  static std::optional<std::int64_t> indexSpan(const std::string& card);
  static std::string clockNow();

  // Prime and just-ended.
  static Json primed(const wire::GatewayResponse& reply);
  static std::string renderPrime(const std::vector<wire::PrimeCard>& cards);
  static std::string renderPrimeCard(const wire::PrimeCard& card);
  static std::vector<std::int64_t> primeCardSpans(const std::vector<wire::PrimeCard>& cards);
  static std::optional<std::string> renderJustEnded(const std::optional<wire::MeetingJustEnded>& meeting);
  static std::optional<std::string> renderShortcut(const wire::ShortcutInjection& shortcut);

  // The shortcut block.
  static std::string renderDetail(const wire::ShortcutDetail& detail);
  static std::string renderFrontDoor(const std::vector<wire::ShortcutRow>& rows, const wire::ShortcutCard& card);
  static std::string listLine(const wire::ShortcutRow& row);
  static std::vector<std::string> yoursBlock(const std::vector<std::string>& names);
  static std::optional<std::string> statsLine(const wire::ShortcutCard& card);
  static std::vector<std::string> frontDoorOrders();

  // The screen tools, through the host seams.
  Json screenGet(const wire::GatewayResponse& reply, std::int64_t moment, const std::string& window) const;
  Json screenOpen(const wire::GatewayResponse& reply) const;

  // Caller identity.
  struct CallIDs {
    std::optional<std::string> session;
    std::optional<std::string> subagent;
  };
  static bool isCallID(const Json* value);
  // Removes the reserved keys from `args` and returns the well-formed ids among them.
  static CallIDs takeCallIDs(Json& args);
  static std::optional<CallIDs> codexTurn(const Json* meta);
  static bool isOpencodeCall(const Json* meta);

 private:
  Json callTool(const std::string& name, const Json& args, const std::optional<std::string>& subagent,
                const std::optional<std::string>& session);
  Json toolsCall(const Json& message);
  std::filesystem::path writeFrame(const std::string& heic, std::int64_t moment, const std::string& window) const;

  wire::QuorvanClient& client_;
  mutable std::mutex lock_;
  std::optional<std::string> writer_;
  std::optional<std::string> sessionID_;
  FrameToPNG frameToPNG_;
  OpenFiles openFiles_;
};

}  // namespace quorvan::mcp
