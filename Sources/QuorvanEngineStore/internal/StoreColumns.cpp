#include "QuorvanEngineStore/internal/StoreColumns.h"

#include "QuorvanEngineStore/MomentTimes.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>
#include <map>

#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::store {

using engine::Moment;

std::string StoreColumns::sortedText(const Json& value) {
  // nlohmann::json keeps object members in a std::map: converting sorts the keys
  // (every moment write codes two columns, so no text round trip).
  const nlohmann::json sorted(value);
  const std::string text = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '/') out += '\\';
    out += ch;
  }
  return out;
}

std::string StoreColumns::utf8(const std::string& value) { return text::latin1Mended(value); }

namespace {
template <class E>
E enumFrom(const std::string& text, const char* column) {
  if (auto v = json::fromRawText<E>(text)) return *v;
  throw sql::RowDecodingError(std::string("could not decode column \"") + column + "\": unknown value \"" + text +
                              "\"");
}
}  // namespace

Moment::FocusState StoreColumns::focusState(const std::string& text) {
  return enumFrom<Moment::FocusState>(text, "focus_state");
}

bool StoreColumns::isStoredTime(double seconds) {
  return std::isfinite(seconds) && seconds >= MomentTimes::earliest && seconds < MomentTimes::latest;
}

engine::Instant StoreColumns::storedTime(const sql::Row& r, const char* column) {
  const double at = r.get<double>(std::string(column));
  if (!isStoredTime(at))
    throw sql::RowDecodingError(std::string("could not decode column \"") + column + "\": a number that is no date");
  return engine::Instant(at);
}

Moment StoreColumns::moment(const sql::Row& r) {
  Moment m;
  m.id = r.get<std::int64_t>("id");
  m.at = storedTime(r, "at");
  auto window = dec<engine::WindowID>(r.get<std::optional<std::string>>("window"));
  if (!window) throw sql::RowDecodingError("could not decode column \"window\": NULL is not a window");
  m.window = *window;
  m.sub = dec<engine::Sub>(r.get<std::optional<std::string>>("sub"));
  m.app = r.get<std::string>("app");
  m.bundleID = r.get<std::optional<std::string>>("bundle_id");
  m.kind = enumFrom<Moment::Kind>(r.get<std::string>("kind"), "kind");
  m.title = r.get<std::string>("title");
  m.titleSource = enumFrom<Moment::TitleSource>(r.get<std::string>("title_source"), "title_source");
  m.sequence = dec<engine::Sequence>(r.get<std::optional<std::string>>("sequence"));
  m.frame = r.get<std::optional<std::string>>("frame");
  m.route = enumFrom<Moment::Route>(r.get<std::string>("route"), "route");
  m.dwellAttended = r.get<std::int64_t>("dwell_attended");
  m.dwellAI = r.get<std::int64_t>("dwell_ai");
  m.dwellActive = r.get<std::int64_t>("dwell_active");
  m.aiProc = r.get<bool>("ai_proc");
  m.focusState = focusState(r.get<std::string>("focus_state"));
  auto x = r.get<std::optional<double>>("rect_x");
  auto y = r.get<std::optional<double>>("rect_y");
  auto w = r.get<std::optional<double>>("rect_w");
  auto h = r.get<std::optional<double>>("rect_h");
  if (x && y && w && h) m.rect = engine::Rect{*x, *y, *w, *h};
  return m;
}

std::vector<Moment> StoreColumns::withMinedTitles(std::vector<Moment> moments, sql::Connection& db,
                                                  bool excludingRearmed) {
  if (moments.empty()) return moments;
  std::string sql = "SELECT ref, title FROM mined_title WHERE title IS NOT NULL ";
  if (excludingRearmed) sql += "AND rearm = 0";
  sql += " AND ref IN (";
  sql::Arguments args;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    sql += i ? ",?" : "?";
    args.emplace_back("m:" + std::to_string(moments[i].id));
  }
  sql += ")";
  std::map<std::int64_t, std::string> titles;
  db.forEach(sql, args, [&](const sql::Row& row) {
    const auto ref = row.get<std::string>(0);
    if (ref.size() < 2) return;
    std::int64_t id = 0;
    const char* first = ref.data() + 2;
    const char* last = ref.data() + ref.size();
    if (*first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || p != last || first == last) return;
    titles[id] = row.get<std::string>(1);
  });
  for (auto& m : moments) {
    auto it = titles.find(m.id);
    m.minedTitle = it == titles.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  return moments;
}

std::string StoreColumns::subKind(const std::optional<std::string>& subJSON) {
  if (!subJSON) return "none";
  try {
    auto sub = dec<engine::Sub>(subJSON);
    if (!sub) return "none";
    const auto d = sub->description();
    auto colon = d.find(':');
    return colon == std::string::npos ? d : d.substr(0, colon);
  } catch (...) {
    return "none";
  }
}

std::optional<std::string> StoreColumns::sequenceJSON(const std::string& reelKey) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  int splits = 0;
  while (true) {
    auto colon = splits < 2 ? reelKey.find(':', start) : std::string::npos;
    std::string piece = reelKey.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!piece.empty()) parts.push_back(piece);
    if (colon == std::string::npos) break;
    ++splits;
    start = colon + 1;
  }
  if (parts.size() != 3 || parts[0] != "meeting") return std::nullopt;
  try {
    engine::Sequence s{engine::Sequence::Meeting{parts[1], parts[2]}};
    return enc(std::optional<engine::Sequence>(s));
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<double> StoreColumns::relativeScores(const std::vector<double>& scores) {
  std::vector<double> mags;
  mags.reserve(scores.size());
  double top = 0;
  for (double s : scores) {
    double m = s <= 0 ? -s : 0;
    mags.push_back(m);
    if (m > top) top = m;
  }
  for (auto& m : mags) m = top > 0 ? m / top : 1.0;
  return mags;
}

std::string StoreColumns::cleanProvenance(bool verbatim, std::int64_t strippedLines) {
  return verbatim ? "verbatim" : "stripped:" + std::to_string(strippedLines);
}

engine::CleanText StoreColumns::parseClean(const std::string& text, const std::string& provenance) {
  if (provenance == "verbatim") return {text, true, std::nullopt};
  static const std::string prefix = "stripped:";
  if (provenance.rfind(prefix, 0) == 0) {
    const char* first = provenance.data() + prefix.size();
    const char* last = provenance.data() + provenance.size();
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(first, last, n);
    if (first != last && ec == std::errc() && p == last) return {text, false, n};
    return {text, false, std::nullopt};
  }
  return {text, false, std::nullopt};
}

namespace {

// A stored time as the user reads it: "yyyy-MM-dd HH:mm" of the local clock for a
// number, else the stored word itself (cut short), quoted.
std::string timeAsRead(const sql::Value& v) {
  const auto& s = v.storage();
  std::optional<double> at;
  if (const auto* d = std::get_if<double>(&s)) at = *d;
  if (const auto* i = std::get_if<std::int64_t>(&s)) at = static_cast<double>(*i);
  if (at && std::isfinite(*at) && std::fabs(*at) < 1e11) {
    const engine::Instant when(*at);
    return engine::WallClock::dayString(when) + " " + engine::WallClock::hhmm(when);
  }
  if (const auto* t = std::get_if<std::string>(&s)) return "\"" + text::latin1Mended(t->substr(0, 40)) + "\"";
  if (std::holds_alternative<std::monostate>(s)) return "no time";
  return "a time that is not a number";
}

// Which row it is, by what a person can find it by: a chapter by its start (its day
// and clock time) and id, any other row by its id (or rowid) when the read selected
// one, else by a digest of its values.
std::string rowName(const char* table, const sql::Row& row) {
  if (std::string_view(table) == "chapter" && row.hasColumn("start")) {
    std::string name = "chapter starting " + timeAsRead(row.value("start"));
    if (row.hasColumn("id"))
      if (const auto* id = std::get_if<std::string>(&row.value("id").storage()))
        name += " (" + text::latin1Mended(id->substr(0, 60)) + ")";
    return name;
  }
  for (const char* key : {"id", "rowid", "row_id", "ref", "meeting"}) {
    if (!row.hasColumn(key)) continue;
    if (const auto* id = std::get_if<std::int64_t>(&row.value(key).storage()))
      return std::string(table) + ":" + std::to_string(*id);
    if (const auto* id = std::get_if<std::string>(&row.value(key).storage()))
      return std::string(table) + ":" + text::latin1Mended(id->substr(0, 80));
  }
  std::size_t h = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::size_t v = 0;
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::monostate>) v = 0x9e37;
          else if constexpr (std::is_same_v<X, sql::Blob>) v = std::hash<std::string_view>()(
              std::string_view(reinterpret_cast<const char*>(x.data()), x.size()));
          else v = std::hash<X>()(x);
        },
        row.value(i).storage());
    h = h * 1000003u ^ v;
  }
  return std::string(table) + ":#" + std::to_string(h);
}

// The failure without the stored content: a RowDecodingError names the column before
// its first ':'; a JSON failure names the coding path only.
std::string failureWithoutContent(const std::exception& e) {
  if (const auto* d = dynamic_cast<const json::DecodeError*>(&e))
    return "JSON that does not decode" + (d->path().empty() ? std::string() : " at " + d->path());
  std::string what = e.what();
  if (auto colon = what.find(':'); colon != std::string::npos) what.resize(colon);
  return what.substr(0, 120);
}

bool unreadableValue(const std::exception& e) {
  return dynamic_cast<const sql::RowDecodingError*>(&e) || dynamic_cast<const json::DecodeError*>(&e) ||
         dynamic_cast<const nlohmann::json::exception*>(&e);
}

}  // namespace

std::string StoreColumns::readablePart(const sql::Value& value) {
  std::string_view bytes;
  const auto& v = value.storage();
  if (const auto* t = std::get_if<std::string>(&v)) bytes = *t;
  else if (const auto* b = std::get_if<sql::Blob>(&v)) bytes = {reinterpret_cast<const char*>(b->data()), b->size()};
  else if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  else return {};
  std::string out;
  std::size_t shown = 0;
  bool reads = false;
  for (const char32_t c : text::scalars(bytes)) {
    if (++shown > 80) {
      out += "\u2026";
      break;
    }
    const char32_t kept = c < 0x20 || (c >= 0x7F && c < 0xA0) ? U'\uFFFD' : c;
    reads = reads || (kept != U'\uFFFD' && !text::isWhiteSpace(kept));
    text::appendScalar(out, kept);
  }
  return reads ? out : std::string();
}

void StoreColumns::noteUnreadable(const char* table, const sql::Row& row, const std::exception& failure) {
  UnreadableRows::note(rowName(table, row), failureWithoutContent(failure));
}

std::optional<engine::Moment> StoreColumns::readable(const sql::Row& row) {
  try {
    return moment(row);
  } catch (const std::exception& e) {
    if (!unreadableValue(e)) throw;
    noteUnreadable("moment", row, e);
    return std::nullopt;
  }
}

std::optional<std::string> StoreColumns::eachRow(const char* table, const sql::Row& row,
                                                 const std::function<void(const sql::Row&)>& fn) {
  try {
    fn(row);
    return std::nullopt;
  } catch (const std::exception& e) {
    if (!unreadableValue(e)) throw;
    noteUnreadable(table, row, e);
    return rowName(table, row) + ": " + failureWithoutContent(e);
  }
}

void StoreColumns::eachReadable(sql::Connection& c, const char* table, const std::string& sql,
                                const sql::Arguments& args, const std::function<void(const sql::Row&)>& fn) {
  c.forEach(sql, args, [&](const sql::Row& row) { eachRow(table, row, fn); });
}

std::vector<engine::Moment> StoreColumns::moments(const std::vector<sql::Row>& rows) {
  std::vector<engine::Moment> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    if (auto m = readable(r)) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<engine::Moment> StoreColumns::moments(sql::Connection& c, const std::string& sql,
                                                 const sql::Arguments& args) {
  std::vector<engine::Moment> out;
  eachMoment(c, sql, args, [&](engine::Moment&& m) { out.push_back(std::move(m)); });
  return out;
}

void StoreColumns::eachMoment(sql::Connection& c, const std::string& sql, const sql::Arguments& args,
                              const std::function<void(engine::Moment&&)>& each) {
  c.forEach(sql, args, [&](const sql::Row& r) {
    if (auto m = readable(r)) each(std::move(*m));
  });
}

}  // namespace quorvan::store
