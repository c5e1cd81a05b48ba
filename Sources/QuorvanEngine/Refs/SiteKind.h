// SiteKind: classifies a web address (ticket, work artifact, forge project, nothing
// known) and makes a short readable label for it, for titles that are bare addresses.
// Pure; the registry it is given is used on the calling thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEngine/Refs/Tickets.h"

namespace quorvan::engine {

struct SiteLabel {
  enum class Kind { ticket, artifact, project, unrecognised };
  Kind kind = Kind::unrecognised;
  std::string value;  // empty for unrecognised
  static SiteLabel ticket(std::string v) { return {Kind::ticket, std::move(v)}; }
  static SiteLabel artifact(std::string v) { return {Kind::artifact, std::move(v)}; }
  static SiteLabel project(std::string v) { return {Kind::project, std::move(v)}; }
  static SiteLabel unrecognised() { return {}; }
  friend bool operator==(const SiteLabel&, const SiteLabel&) = default;
};

namespace SiteKind {
SiteLabel label(std::string_view url, TicketRegistry& registry);
// A Google document, spreadsheet or presentation, or a Figma file or design.
bool isWorkDoc(std::string_view url);
std::optional<std::string> siteName(std::string_view url);
std::optional<std::string> friendly(std::string_view url, TicketRegistry& registry);
}  // namespace SiteKind

}  // namespace quorvan::engine
