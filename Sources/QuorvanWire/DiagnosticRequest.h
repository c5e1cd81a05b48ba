// Diagnostic lines that client processes file in the daemon's trace.
//
// A client's diagnostic relay sends one DiagnosticRequest per line without waiting
// for the answer; the daemon files it under the channel `DiagnosticSource::category`
// gives for the source text, so a peer cannot invent channels. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::wire {

// The closed list of client kinds that send diagnostic lines.
enum class DiagnosticSource { menu, settings, editor, mcp, ctl };

namespace DiagnosticSources {
// The channel every source that is none of the known ones shares.
inline constexpr std::string_view unknownCategory = "client";

// Lenient reading: white space and line breaks trimmed from both ends, then
// lower-cased, then the case with exactly that text.
std::optional<DiagnosticSource> read(std::string_view text);
// The channel tag for whatever source text a peer sent: a case's text, or "client".
std::string_view category(std::string_view text);
}  // namespace DiagnosticSources

// {"log":{"source":S,"line":L}}. The source is carried as sent; only `category`
// interprets it.
struct DiagnosticRequest {
  struct Log {
    static constexpr std::string_view caseName = "log", verb = "log";
    std::string source;
    std::string line;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("source", s.source); f("line", s.line); }
    bool operator==(const Log&) const = default;
  };
  using Value = std::variant<Log>;
  Value value;

  DiagnosticRequest() = default;
  DiagnosticRequest(Log l) : value(std::move(l)) {}  // NOLINT: the one case is the request

  std::string_view verb() const { return Log::verb; }
  bool operator==(const DiagnosticRequest&) const = default;
};

void toJson(Json& out, const DiagnosticRequest& v);
void fromJson(const JsonIn& in, DiagnosticRequest& v);

}  // namespace quorvan::wire

template <>
struct quorvan::json::EnumTexts<quorvan::wire::DiagnosticSource> {
  using E = quorvan::wire::DiagnosticSource;
  static constexpr std::string_view typeName = "DiagnosticSource";
  static constexpr std::array<std::pair<E, std::string_view>, 5> table{
      {{E::menu, "menu"}, {E::settings, "settings"}, {E::editor, "editor"}, {E::mcp, "mcp"}, {E::ctl, "ctl"}}};
};
