// The renderers of the memory-writing tools and of hours by app, and the reader of
// filter arguments. Filter values keep JSON's kinds: true stays a Boolean, 1 a number.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"

namespace quorvan::mcp {

using wire::GatewayResponse;
namespace reply = wire::reply;

Json MCPBridge::noteWritten(const GatewayResponse& r) {
  if (const auto* t = std::get_if<reply::Text>(&r.value)) return textContent(defangEnvelope(t->value));
  return fallback(r);
}

Json MCPBridge::noteText(const GatewayResponse& r) { return noteWritten(r); }

Json MCPBridge::noteEdited(const GatewayResponse& r) {
  if (const auto* t = std::get_if<reply::Text>(&r.value)) return textContent(defangEnvelope(t->value));
  if (const auto* n = std::get_if<reply::NoteID>(&r.value))
    return textContent(defangEnvelope(GatewayResponse::withTrailing(GatewayResponse::updated(n->id), n->echo)));
  return fallback(r);
}

Json MCPBridge::noteDeleted(const GatewayResponse& r) {
  if (std::holds_alternative<reply::Ok>(r.value)) return textContent("Deleted.");
  return fallback(r);
}

Json MCPBridge::presence(const GatewayResponse& r) {
  if (const auto* p = std::get_if<reply::Presence>(&r.value)) {
    if (p->presence.apps.empty() && p->notice) return textContent(defangEnvelope(*p->notice));
    return textContent(renderPresence(p->presence, p->app));
  }
  return fallback(r);
}

std::string MCPBridge::renderPresence(const wire::DayPresence& day, const std::optional<std::string>& focusApp) {
  static const std::string footer =
      "\nUNATTENDED credit needs on-screen pixel change \xE2\x80\x94 a static hidden window (a paused agent, a still "
      "page) is undercounted; call apps and focused time are unaffected.";
  std::string out;
  if (!focusApp) {
    if (day.apps.empty()) return "Nothing recorded on " + day.day + ".";
    out = "# " + day.day + " \xC2\xB7 hours by app (attended + unattended)\n";
    for (const auto& a : day.apps)
      out += hms(a.attended + a.unattended) + " \xC2\xB7 " + defangEnvelope(a.app) + " \xE2\x80\x94 attended " +
             hms(a.attended) + " \xC2\xB7 unattended " + hms(a.unattended) + "\n";
    return out + footer;
  }
  const std::string focus = text::lower(*focusApp);
  const wire::DayPresence::App* app = nullptr;
  for (const auto& a : day.apps)
    if (text::lower(a.app) == focus) {
      app = &a;
      break;
    }
  if (app == nullptr) return "No time for " + defangEnvelope(*focusApp) + " on " + day.day + ".";
  out = "# " + defangEnvelope(app->app) + " \xC2\xB7 " + day.day + " \xC2\xB7 hours\n";
  out += "ATTENDED " + hms(app->attended) + " \xC2\xB7 UNATTENDED " + hms(app->unattended) + " \xC2\xB7 TOTAL " +
         hms(app->attended + app->unattended) + "\n\nTIMELINE:\n";
  for (const auto& i : app->intervals) {
    double span = std::round(i.end - i.start);
    auto seconds = std::isfinite(span) ? static_cast<std::int64_t>(span) : 0;
    out += hhmm(i.start) + "\xE2\x80\x93" + hhmm(i.end) + " \xC2\xB7 " + hms(seconds) + " \xC2\xB7 " + i.kind + "\n";
  }
  return out + footer;
}

MCPBridge::FilterArgs MCPBridge::parseFilters(const Json* value) {
  if (value == nullptr) return {};
  if (!value->is_object())
    return {std::nullopt,
            "filters must be an object of key\xE2\x86\x92scalar, e.g. {\"status\":\"queued\",\"priority\":\"high\"}"};
  wire::FilterMap map;
  for (const auto& [key, v] : value->items()) {
    if (v.is_boolean()) {
      map[key] = wire::FilterValue::boolean(v.get<bool>());
    } else if (v.is_number()) {
      map[key] = wire::FilterValue::number(v.get<double>());
    } else if (v.is_string()) {
      map[key] = wire::FilterValue::string(v.get<std::string>());
    } else {
      return {std::nullopt, "filter '" + key +
                                "' must be a scalar \xE2\x80\x94 string, number, or bool (no nested objects or arrays)"};
    }
  }
  return {std::move(map), std::nullopt};
}

std::string MCPBridge::renderFilterValue(const wire::FilterValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.value)) return *s;
  if (const auto* b = std::get_if<bool>(&value.value)) return *b ? "true" : "false";
  double d = std::get<double>(value.value);
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  // The shortest decimal that reads back as the same double.
  char buf[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

}  // namespace quorvan::mcp
