#include "QuorvanWire/DiagnosticRequest.h"

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::wire {

std::optional<DiagnosticSource> DiagnosticSources::read(std::string_view text) {
  return json::fromRawText<DiagnosticSource>(text::lower(text::trimmed(text)));
}

std::string_view DiagnosticSources::category(std::string_view text) {
  auto source = read(text);
  return source ? json::rawText(*source) : unknownCategory;
}

void toJson(Json& out, const DiagnosticRequest& v) { out = json::encodeUnion(v.value); }

void fromJson(const JsonIn& in, DiagnosticRequest& v) { v.value = json::decodeUnion<DiagnosticRequest::Value>(in); }

}  // namespace quorvan::wire
