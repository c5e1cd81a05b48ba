#include "QuorvanMCP/MCPBridge.h"

#include <cctype>
#include <cstdint>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuorvanFoundations/QueryCap.h"
#include "QuorvanFoundations/Regex.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/CallCeilings.h"
#include "QuorvanMCP/ToolCatalog.h"
#include "QuorvanWire/ClientVersion.h"

namespace quorvan::mcp {
namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& objectOrEmpty(const Json* value) {
  static const Json empty = Json::object();
  return value != nullptr && value->is_object() ? *value : empty;
}

std::string withoutFormatChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::scalars(text))
    if (text::category(c) != U_FORMAT_CHAR) text::appendScalar(out, c);
  return out;
}

// Argument readings: a JSON number is never a string, a string never a number or Boolean.
std::string s(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
std::string stringOr(const Json& args, std::string_view key, std::string fallbackValue) {
  const Json* v = member(args, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::move(fallbackValue);
}
std::optional<std::string> opt(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}
bool boolean(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}
std::optional<std::vector<std::string>> stringList(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}
std::optional<std::int64_t> integer(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr) return std::nullopt;
  // An unsigned number past the signed range would wrap to a different id.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

MCPBridge::MCPBridge(wire::QuorvanClient& client, std::optional<std::string> sessionID, FrameToPNG frameToPNG,
                     OpenFiles openFiles)
    : client_(client),
      sessionID_(sessionID && !sessionID->empty() ? std::move(sessionID) : std::nullopt),
      frameToPNG_(std::move(frameToPNG)),
      openFiles_(std::move(openFiles)) {}

std::optional<std::string> MCPBridge::writer() const {
  std::lock_guard guard(lock_);
  return writer_;
}

const Json& MCPBridge::tools() {
  static const Json list = [] {
    Json out = Json::array();
    for (const auto& t : ToolCatalog::all()) out.push_back(t.toolJSON());
    return out;
  }();
  return list;
}

namespace {

Json invalidRequest(const Json* id) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id != nullptr ? *id : Json(nullptr);
  reply["error"] = {{"code", -32600}, {"message", "Invalid Request"}};
  return reply;
}

}  // namespace

std::optional<Json> MCPBridge::handle(const Json& message) {
  const Json* id = member(message, "id");
  const Json* m = member(message, "method");
  if (m == nullptr) {
    // A client's answer to a request of ours: nothing is owed to it. Anything else
    // without a method, `{}` included, is not a request at all.
    if (id != nullptr && (message.contains("result") || message.contains("error"))) return std::nullopt;
    return invalidRequest(nullptr);
  }
  // An id is a string, a number or null; one of another kind is never echoed.
  if (id != nullptr && !id->is_string() && !id->is_number() && !id->is_null()) return invalidRequest(nullptr);
  const Json* version = member(message, "jsonrpc");
  if (version == nullptr || !version->is_string() || *version != "2.0") return invalidRequest(id);
  if (!m->is_string()) return invalidRequest(id);
  if (id == nullptr) return std::nullopt;  // a notification
  const std::string method = m->get<std::string>();

  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = *id;
  if (method == "initialize") {
    const Json& params = objectOrEmpty(member(message, "params"));
    const Json* name = member(objectOrEmpty(member(params, "clientInfo")), "name");
    if (name != nullptr && name->is_string()) {
      std::lock_guard guard(lock_);
      writer_ = name->get<std::string>();
    }
    Json result = Json::object();
    result["protocolVersion"] = protocolVersion;
    result["capabilities"] = {{"tools", Json::object()}};
    result["serverInfo"] = {{"name", "quorvan"}, {"version", wire::ClientVersion::current()}};
    reply["result"] = std::move(result);
  } else if (method == "ping") {
    reply["result"] = Json::object();
  } else if (method == "tools/list") {
    reply["result"] = {{"tools", tools()}};
  } else if (method == "tools/call") {
    reply["result"] = toolsCall(message);
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Method not found: " + method}};
  }
  return reply;
}

Json MCPBridge::toolsCall(const Json& message) {
  const Json& params = objectOrEmpty(member(message, "params"));
  Json args = objectOrEmpty(member(params, "arguments"));
  CallIDs ids = takeCallIDs(args);
  const Json* meta = member(params, "_meta");
  auto codex = codexTurn(meta);
  if (isOpencodeCall(meta)) {
    std::lock_guard guard(lock_);
    writer_ = "opencode";
  }
  if (codex) ids = *codex;
  const Json* name = member(params, "name");
  return call(name != nullptr && name->is_string() ? name->get<std::string>() : std::string(), args, ids.subagent,
              ids.session);
}

// ---- content helpers ----------------------------------------------------------------

Json MCPBridge::textContent(const std::string& text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = text;
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  return result;
}

Json MCPBridge::errorContent(const std::string& text) {
  Json result = textContent(text);
  result["isError"] = true;
  return result;
}

Json MCPBridge::fallback(const wire::GatewayResponse& reply) {
  if (const auto* f = std::get_if<wire::reply::Failure>(&reply.value)) return errorContent(f->message);
  if (const auto* u = std::get_if<wire::reply::Unimplemented>(&reply.value))
    return errorContent(u->verb + " isn't available yet.");
  return textContent("\xE2\x80\x94");
}

Json MCPBridge::rendered(const wire::GatewayResponse& reply, bool defang) {
  if (const auto* t = std::get_if<wire::reply::Text>(&reply.value))
    return textContent(defang ? defangEnvelope(t->value) : t->value);
  return fallback(reply);
}

namespace {

// The envelope tag a "<" at `open` begins ("<", blanks, an optional "/", blanks, one of
// the names as a whole, in any case), read past format characters, which could split a
// name; none when it begins none. A tag name runs to a blank, a "/", a ">" or the end of
// the text, as markup readers take it, so "<quorvan-memoryless>" names another tag. It
// reads no further than one past the longest name, so a text of many "<" costs no more
// than its length.
struct EnvelopeTag {
  bool closing = false;
  std::string name;          // as written, less its format characters
  std::size_t nameEnd = 0;   // the byte after the name
};
std::optional<EnvelopeTag> envelopeTagAt(std::string_view text, std::size_t open) {
  static constexpr std::string_view names[] = {"quorvan-memory",   "quorvan-rules", "quorvan-shortcut",
                                               "quorvan-sessions", "quorvan-now",   "user-rules"};
  constexpr std::size_t longest = 16;
  EnvelopeTag tag;
  std::string folded;
  const auto n = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(open + 1);
  bool ended = false;
  while (i < n) {
    const auto before = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(text.data(), i, n, c);
    if (u_charType(c) == U_FORMAT_CHAR) continue;
    if (tag.name.empty()) {
      if (c == '>') return std::nullopt;
      if (text::isWhiteSpace(c)) continue;
      if (c == '/' && !tag.closing) {
        tag.closing = true;
        continue;
      }
    }
    if (c == '>' || c == '/' || text::isWhiteSpace(c)) {
      tag.nameEnd = static_cast<std::size_t>(before);
      ended = true;
      break;
    }
    if (c >= 0x80 || tag.name.size() == longest) return std::nullopt;
    tag.name += static_cast<char>(c);
    folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (!ended) tag.nameEnd = text.size();
  for (const auto name : names)
    if (folded == name) return tag;
  return std::nullopt;
}

// Whether what follows a tag's name up to its ">" reads as a tag's attributes (name,
// name=value, name="quoted value", a closing "/"), so the whole of it is the tag. A quote
// still open at the ">" runs on past it, as in a tag; anything else (a comma, a second
// "<") is prose after a name.
bool attributesAt(std::string_view span) {
  const auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  };
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < span.size() && blank(span[i])) ++i;
  };
  while (true) {
    skipBlanks();
    if (i == span.size()) return true;
    if (span[i] == '/') {
      ++i;
      skipBlanks();
      return i == span.size();
    }
    if (!nameChar(span[i]) || span[i] == '-' || span[i] == '.') return false;
    while (i < span.size() && nameChar(span[i])) ++i;
    const auto afterName = i;
    skipBlanks();
    if (i == span.size() || span[i] != '=') {
      if (i == afterName && i < span.size() && span[i] != '/') return false;  // a name runs into something else
      continue;
    }
    ++i;
    skipBlanks();
    if (i == span.size()) return false;
    if (span[i] == '"' || span[i] == '\'') {
      const auto end = span.find(span[i], i + 1);
      if (end == std::string_view::npos) return true;
      i = end + 1;
      if (i < span.size() && !blank(span[i]) && span[i] != '/') return false;
      continue;
    }
    const auto from = i;
    while (i < span.size() && !blank(span[i]) && span[i] != '"' && span[i] != '\'' && span[i] != '=' &&
           span[i] != '<' && span[i] != '`')
      ++i;
    if (i == from || (i < span.size() && !blank(span[i]))) return false;
  }
}

}  // namespace

std::string MCPBridge::defangEnvelope(std::string_view text) {
  // Only a tag is rewritten, its markers turned into guillemets so no reader takes it
  // for the envelope; every other byte stays as stored, format characters included (a
  // Persian non-joiner, an emoji's joiner between "a < b" and "c > d"), so a quoted
  // phrase still finds its memory. An envelope name followed by prose rather than by
  // attributes ("write <quorvan-memory to open a card, and if n > 3") has only its "<"
  // rewritten: a reader cannot take it for a tag, and not a word after it is lost.
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    if (close == std::string_view::npos || close < open) {
      close = text.find('>', open);
      if (close == std::string_view::npos) break;
    }
    const auto tag = envelopeTagAt(text, open);
    if (!tag) continue;
    out.append(text.substr(at, open - at));
    out += "\xE2\x80\xB9" + std::string(tag->closing ? "/" : "") + tag->name;
    if (tag->nameEnd <= close && attributesAt(text.substr(tag->nameEnd, close - tag->nameEnd))) {
      out += "\xE2\x80\xBA";
      at = close + 1;
      open = close;
    } else {
      at = tag->nameEnd;
      open = tag->nameEnd - 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

std::string MCPBridge::cfStrippedTrim(std::string_view text) {
  return std::string(text::trimmed(withoutFormatChars(text), text::Trim::whiteSpace));
}

Json MCPBridge::withMeta(Json reply, const Json& keys) {
  if (!keys.is_object() || keys.empty()) return reply;
  Json meta = reply.contains("_meta") && reply["_meta"].is_object() ? reply["_meta"] : Json::object();
  for (const auto& [k, v] : keys.items()) meta[k] = v;
  reply["_meta"] = std::move(meta);
  return reply;
}

std::optional<std::string> MCPBridge::requiredArgumentFault(const std::string& tool, const Json& args) {
  const ToolSpec* entry = ToolCatalog::find(tool);
  if (entry == nullptr) return std::nullopt;
  for (const auto& p : entry->params) {
    if (!p.required || p.schema.value("type", "") != "string") continue;
    std::string hint;
    if (auto d = p.schema.find("description"); d != p.schema.end() && d->is_string()) {
      auto clusters = text::graphemes(d->get<std::string>());
      hint = " \xE2\x80\x94 ";
      for (std::size_t i = 0; i < clusters.size() && i < 120; ++i) hint += clusters[i];
    }
    const Json* v = member(args, p.name);
    if (v == nullptr || !v->is_string()) return tool + " needs a string '" + p.name + "'" + hint + ".";
    if (!p.blankOK && cfStrippedTrim(v->get<std::string>()).empty())
      return tool + "'s '" + p.name + "' is empty" + hint + ".";
  }
  return std::nullopt;
}

std::string MCPBridge::hms(std::int64_t seconds) {
  if (seconds >= 3600) {
    std::string out = std::to_string(seconds / 3600) + "h";
    std::int64_t rest = seconds % 3600;
    if (rest >= 60) out += " " + std::to_string(rest / 60) + "m";
    return out;
  }
  if (seconds >= 60) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds % 60) + "s";
}

std::string MCPBridge::hhmm(double epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

// ---- caller identity ----------------------------------------------------------------

bool MCPBridge::isCallID(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& str = value->get_ref<const std::string&>();
  if (str.empty() || str.size() > 40 || str == "main" || str == "unknown") return false;
  for (unsigned char c : str)
    if (!(std::isalnum(c) != 0 && c < 0x80) && c != '-' && c != '_') return false;
  return true;
}

MCPBridge::CallIDs MCPBridge::takeCallIDs(Json& args) {
  CallIDs ids;
  if (!args.is_object()) return ids;
  if (auto it = args.find("_quorvan_session"); it != args.end()) {
    if (isCallID(&*it)) ids.session = it->get<std::string>();
    args.erase(it);
  }
  if (auto it = args.find("_quorvan_subagent"); it != args.end()) {
    if (isCallID(&*it)) ids.subagent = it->get<std::string>();
    args.erase(it);
  }
  args.erase("_quorvan_agent");
  return ids;
}

std::optional<MCPBridge::CallIDs> MCPBridge::codexTurn(const Json* meta) {
  if (meta == nullptr || !meta->is_object()) return std::nullopt;
  const Json* turn = member(*meta, "x-codex-turn-metadata");
  if (turn == nullptr || !turn->is_object()) return std::nullopt;
  CallIDs ids;
  const Json* session = member(*turn, "session_id");
  if (session != nullptr && session->is_string() && !session->get_ref<const std::string&>().empty())
    ids.session = session->get<std::string>();
  const Json* source = member(*turn, "thread_source");
  if (source != nullptr && source->is_string() && *source == "subagent") {
    const Json* thread = member(*turn, "thread_id");
    if (isCallID(thread)) ids.subagent = thread->get<std::string>();
  }
  return ids;
}

bool MCPBridge::isOpencodeCall(const Json* meta) {
  const Json* v = meta == nullptr ? nullptr : member(*meta, "ai.opencode/sessionID");
  return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty();
}

// ---- the dispatcher -----------------------------------------------------------------

Json MCPBridge::call(const std::string& name, const Json& args, const std::optional<std::string>& subagent,
                     const std::optional<std::string>& session) {
  std::optional<std::string> callSession = session ? session : sessionID_;
  if (auto fault = CallCeilings::fault(name, args)) return errorContent(*fault);
  if (auto fault = requiredArgumentFault(name, args)) return errorContent(*fault);
  return callTool(name, args, subagent, callSession);
}

Json MCPBridge::callTool(const std::string& name, const Json& args, const std::optional<std::string>& subagent,
                         const std::optional<std::string>& session) {
  using R = wire::ReadRequest;
  using N = wire::NotesRequest;
  auto plain = [&](wire::GatewayRequest request, bool defang) { return rendered(client_.send(request), defang); };
  if (name == "day_get") return plain(R::GetDay{stringOr(args, "day", "today")}, false);
  if (name == "day_get_card") return plain(R::DayCard{stringOr(args, "day", "today")}, false);
  if (name == "entity_get") return plain(R::GetEntity{s(args, "name")}, true);
  if (name == "storage_get_stats") return plain(R::StorageStats{integer(args, "days")}, false);
  if (name == "recall_stats") return plain(R::RecallStats{integer(args, "days")}, false);
  if (name == "memory_config_scan") return plain(R::ConfigScan{}, false);
  if (name == "moment_get") return plain(R::GetMoment{s(args, "id")}, false);
  if (name == "chapter_get") return plain(R::GetChapter{s(args, "id")}, false);
  if (name == "title_trace") return plain(R::TitleTrace{s(args, "id")}, false);
  // Unlisted too: a scope migration script asks the daemon, the only holder of the
  // store's key, for a verified copy of the store before its first write.
  if (name == "store_backup") return plain(wire::ControlRequest::StoreBackup{opt(args, "label")}, false);
  if (name == "memory_get_relevant") {
    const Json* sid = member(args, "session_id");
    bool explicitSession = sid != nullptr && sid->is_string() && !sid->get_ref<const std::string&>().empty();
    std::optional<std::string> sessionArg = explicitSession ? sid->get<std::string>() : session;
    return primed(client_.send(R::Primed{s(args, "prompt"), opt(args, "cwd"), writer(), sessionArg,
                                         opt(args, "transcript_path"), explicitSession}));
  }
  if (name == "rules_get") {
    const Json* sid = member(args, "session_id");
    std::optional<std::string> sessionArg =
        sid != nullptr && sid->is_string() && !sid->get_ref<const std::string&>().empty() ? sid->get<std::string>()
                                                                                         : session;
    bool card = boolean(args, "card");
    auto reply = client_.send(
        R::StandingRules{opt(args, "cwd"), writer(), sessionArg, opt(args, "transcript_path"), card, opt(args, "scope")});
    return standingRules(reply, card, validCeiling(member(args, "card_ceiling")),
                         validCeiling(member(args, "card_head_ceiling")));
  }
  if (name == "search" || name == "grep") {
    auto from = opt(args, "from"), to = opt(args, "to");
    bool windowed = from || to;
    // The gateway searches no more than the cap either; cutting here tells the agent.
    const auto query = text::QueryCap::apply(s(args, "query"));
    wire::GatewayRequest request = name == "search" ? wire::GatewayRequest(R::Recall{query.text, from, to})
                                                    : wire::GatewayRequest(R::Grep{query.text, from, to});
    auto out = cards(client_.send(request), windowed);
    if (query.cut) {
      auto& content = out["content"];
      if (content.is_array() && !content.empty() && content[0].contains("text") && content[0]["text"].is_string()) {
        content[0]["text"] = content[0]["text"].get<std::string>() + "\n\n" + text::QueryCap::notice();
      }
    }
    return out;
  }
  if (name == "memory_get_by_type") {
    auto filters = parseFilters(member(args, "filters"));
    if (filters.error) return errorContent(*filters.error);
    return byType(client_.send(R::GetByType{s(args, "type"), opt(args, "scope"), std::move(filters.filters), session}),
                  s(args, "type"));
  }
  if (name == "memory_list_types") return listTypes(client_.send(R::ListTypes{opt(args, "scope")}));
  if (name == "grab")
    return thing(client_.send(R::Grab{s(args, "id"), session, boolean(args, "full"), subagent}));
  if (name == "screen_get") {
    std::int64_t moment = integer(args, "id").value_or(-1);
    return screenGet(client_.send(R::GetScreen{moment, s(args, "window")}), moment, s(args, "window"));
  }
  if (name == "screen_open") {
    std::vector<wire::ScreenRef> refs;
    const Json* screens = member(args, "screens");
    bool allObjects = screens != nullptr && screens->is_array();
    if (allObjects)
      for (const auto& e : *screens) allObjects = allObjects && e.is_object();
    if (allObjects) {
      for (const auto& e : *screens) {
        auto m = integer(e, "moment");
        if (!m) continue;
        const Json* w = member(e, "window");
        refs.push_back({*m, w != nullptr && w->is_string() ? std::optional<std::string>(w->get<std::string>())
                                                           : std::nullopt});
      }
    }
    return screenOpen(client_.send(R::OpenScreens{std::move(refs)}));
  }
  if (name == "session_list") {
    auto reply = client_.send(R::SessionList{session, boolean(args, "older")});
    if (const auto* offer = std::get_if<wire::reply::Sessions>(&reply.value))
      return textContent(renderSessionList(offer->value));
    if (std::holds_alternative<wire::reply::Unimplemented>(reply.value))
      return textContent("This Quorvan cannot list sessions yet.");
    return textContent("Quorvan did not answer just now.");
  }
  if (name == "day_get_hours_by_app") {
    const Json* app = member(args, "app");
    std::optional<std::string> focus;
    if (app != nullptr && app->is_string()) focus = app->get<std::string>();
    return presence(client_.send(R::DayPresence{stringOr(args, "day", "today"), focus}));
  }

  // The memory-writing tools.
  const std::string writerName = writer().value_or("");
  if (name == "memory_add") {
    auto filters = parseFilters(member(args, "filters"));
    if (filters.error) return errorContent(*filters.error);
    N::Write w{s(args, "text"), s(args, "why"), writerName, stringOr(args, "type", "note"), stringOr(args, "scope", ""),
               std::move(filters.filters), opt(args, "title"), session, subagent};
    return noteWritten(client_.send(std::move(w)));
  }
  if (name == "memory_delete") return noteDeleted(client_.send(N::Delete{s(args, "id")}));
  if (name == "memory_edit") {
    N::Edit edit;
    edit.id = s(args, "id");
    bool given = false;
    for (const char* key : {"text", "why", "type", "scope", "filters", "title"}) given = given || args.contains(key);
    if (!given)
      return errorContent(
          "memory_edit needs 'text', 'why', 'type', 'scope', 'filters' or 'title' \xE2\x80\x94 the field(s) to change. "
          "The id stays.");
    struct Check {
      const char* key;
      std::optional<std::string>* field;
      const char* refusal;
    };
    for (const Check& c : {Check{"text", &edit.text,
                                 "memory_edit's 'text' is empty \xE2\x80\x94 omit it to keep the current text, or pass "
                                 "the new memory."},
                           Check{"why", &edit.why,
                                 "memory_edit's 'why' is empty \xE2\x80\x94 omit it to keep the current why, or pass "
                                 "the new one."},
                           Check{"type", &edit.type,
                                 "memory_edit's 'type' is empty \xE2\x80\x94 omit it to keep the current type, or pass "
                                 "note/rule."},
                           Check{"scope", &edit.path,
                                 "memory_edit's 'scope' is empty \xE2\x80\x94 omit it to keep the current scope, or "
                                 "pass a new one."}}) {
      const Json* v = member(args, c.key);
      if (v == nullptr) continue;
      if (!v->is_string() || cfStrippedTrim(v->get<std::string>()).empty()) return errorContent(c.refusal);
      *c.field = v->get<std::string>();
    }
    if (const Json* f = member(args, "filters")) {
      auto filters = parseFilters(f);
      if (filters.error) return errorContent(*filters.error);
      edit.filters = std::move(filters.filters);
    }
    if (const Json* t = member(args, "title")) {
      if (!t->is_string())
        return errorContent(
            "memory_edit's 'title' must be a string \xE2\x80\x94 a short label, or \"\" to clear the title.");
      edit.title = t->get<std::string>();
    }
    return noteEdited(client_.send(std::move(edit)));
  }
  if (name == "memory_patch")
    return noteEdited(client_.send(N::Patch{s(args, "id"), stringOr(args, "field", "text"), s(args, "find"),
                                            s(args, "replace"), boolean(args, "replace_all")}));
  if (name == "memory_edit_filters") {
    auto set = parseFilters(member(args, "set"));
    if (set.error) return errorContent(*set.error);
    std::optional<std::vector<std::string>> unset;
    if (const Json* u = member(args, "unset")) {
      unset = stringList(*u);
      if (!unset)
        return errorContent("memory_edit_filters' 'unset' must be an array of key names, e.g. [\"urgent\"].");
    }
    if ((!set.filters || set.filters->empty()) && (!unset || unset->empty()))
      return errorContent("memory_edit_filters needs 'set' (keys to add/change) or 'unset' (keys to remove).");
    return noteEdited(client_.send(N::EditFilters{s(args, "id"), std::move(set.filters), std::move(unset)}));
  }
  if (name == "mod_install") return noteText(client_.send(N::ModInstall{s(args, "name"), writerName}));
  if (name == "self_names") {
    std::optional<std::vector<std::string>> names;
    if (const Json* n = member(args, "names")) {
      names = stringList(*n);
      if (!names)
        return errorContent(
            "self_names' 'names' must be an array of names, e.g. [\"Ulric Quade\", \"UQ2222\"].");
    }
    return noteText(client_.send(N::SelfNames{std::move(names)}));
  }
  if (name == "scope_list_all") return noteText(client_.send(N::ListPaths{}));
  if (name == "scope_map_folder") return noteText(client_.send(N::MapPath{s(args, "folder"), s(args, "scope")}));
  if (name == "scope_set_for_session")
    return noteText(client_.send(N::SetPath{s(args, "scope"), writerName, session}));
  if (auto meeting = callMeeting(name, args, subagent, session)) return std::move(*meeting);
  // A listed tool whose answer this server cannot render yet is refused before any
  // request, so the agent is never handed a half-rendered reply.
  if (ToolCatalog::find(name) != nullptr) return errorContent(name + " isn't available yet.");
  return errorContent("Unknown tool: " + name);
}

std::optional<Json> MCPBridge::callMeeting(const std::string& name, const Json& args,
                                           const std::optional<std::string>& subagent,
                                           const std::optional<std::string>& session) {
  using R = wire::ReadRequest;
  std::optional<std::string> callSession = session ? session : sessionID_;
  std::optional<wire::GatewayRequest> request;
  if (name == "meeting_list") {
    request = R::MeetingList{opt(args, "day"), opt(args, "person"), opt(args, "app")};
  } else if (name == "meeting_get") {
    request = R::MeetingGet{s(args, "id"), boolean(args, "times"), callSession, subagent};
  } else if (name == "meeting_search") {
    request = R::MeetingSearch{s(args, "query"), opt(args, "speaker"), opt(args, "from"), opt(args, "to"),
                               integer(args, "limit")};
  } else if (name == "meeting_stats") {
    request = R::MeetingStats{s(args, "id")};
  } else if (name == "meeting_at") {
    request = R::MeetingAt{s(args, "id"), s(args, "at")};
  }
  if (!request) return std::nullopt;
  return meetingText(client_.send(*request));
}

Json MCPBridge::meetingText(const wire::GatewayResponse& reply) { return rendered(reply, false); }

}  // namespace quorvan::mcp
