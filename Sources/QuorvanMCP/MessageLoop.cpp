#include "QuorvanMCP/MessageLoop.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"

namespace quorvan::mcp {

void MCPExitGate::beginRequest() {
  std::lock_guard guard(lock_);
  replyOwed_ = true;
}

bool MCPExitGate::endRequest() {
  std::lock_guard guard(lock_);
  replyOwed_ = false;
  return endingDeferred_;
}

bool MCPExitGate::stopRequested() {
  std::lock_guard guard(lock_);
  if (replyOwed_) {
    endingDeferred_ = true;
    return false;
  }
  return true;
}

namespace {

Json errorReply(int code, const char* message) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = nullptr;
  reply["error"] = {{"code", code}, {"message", message}};
  return reply;
}

// The refusal of an oversized message, under its own id when it has one of a usable
// kind, so that the caller waiting on that id hears of it; a notification gets none.
std::optional<Json> oversizedReply(const Json& message) {
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  Json reply = errorReply(-32600, "Invalid Request");
  if (id->is_string() || id->is_number() || id->is_null()) reply["id"] = *id;
  reply["error"]["message"] = "Invalid Request: an object in it has more than " + std::to_string(maxObjectMembers) +
                              " members";
  return reply;
}

}  // namespace

DecodedLine decodeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (text::trimmed(line, text::Trim::whiteSpace).empty()) return {};
  if (line.size() > maxLineBytes || !text::isValidUtf8(line))
    return {DecodedLine::Kind::refused, errorReply(-32700, "Parse error")};
  bool tooDeep = false, oversized = false;
  std::vector<std::size_t> members;  // of each object being parsed, innermost last
  Json parsed = Json::parse(
      line,
      [&](int depth, nlohmann::json::parse_event_t event, Json&) {
        using E = nlohmann::json::parse_event_t;
        if (static_cast<std::size_t>(depth) > maxNesting) tooDeep = true;
        if (tooDeep) return false;
        if (event == E::object_start) members.push_back(0);
        if (event == E::object_end && !members.empty()) members.pop_back();
        if (event == E::key && !members.empty() && ++members.back() > maxObjectMembers) {
          oversized = true;
          return false;  // the member is skipped, and never costs a lookup
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (parsed.is_discarded() || tooDeep) return {DecodedLine::Kind::refused, errorReply(-32700, "Parse error")};
  if (!parsed.is_object()) return {DecodedLine::Kind::refused, errorReply(-32600, "Invalid Request")};
  DecodedLine out{DecodedLine::Kind::message, std::move(parsed)};
  out.oversized = oversized;
  return out;
}

std::string unparseableNote(std::size_t lineBytes) {
  return "unparseable stdin frame \xE2\x80\x94 " + std::to_string(lineBytes) + " bytes, dropped";
}

namespace {

// One line without its line feed, holding no more than maxLineBytes + 2 bytes (a
// longer line stays too long once a carriage return is taken off its end): the
// rest of a longer line is read and counted, never kept. `length` is the line's size
// without a final carriage return. False at the end of input.
bool readLine(std::istream& in, std::string& line, std::size_t& length) {
  line.clear();
  length = 0;
  std::streambuf* buffer = in.rdbuf();
  bool any = false, carriageReturn = false;
  for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
    any = true;
    if (c == '\n') break;
    carriageReturn = c == '\r';
    if (++length <= maxLineBytes + 2) line.push_back(static_cast<char>(c));
  }
  if (!any) {
    in.setstate(std::ios::eofbit);
    return false;
  }
  if (carriageReturn) --length;
  return true;
}

}  // namespace

void runMessageLoop(std::istream& in, MCPBridge& bridge, MCPExitGate& gate,
                    const std::function<void(const std::string&)>& write,
                    const std::function<void(std::string)>& dropped) {
  std::string line;
  std::size_t length = 0;
  while (readLine(in, line, length)) {
    DecodedLine decoded = decodeLine(line);
    if (decoded.kind == DecodedLine::Kind::blank) continue;
    gate.beginRequest();
    std::optional<Json> reply;
    if (decoded.kind == DecodedLine::Kind::refused) {
      if (dropped) dropped(unparseableNote(length));
      reply = std::move(decoded.value);
    } else if (decoded.oversized) {
      reply = oversizedReply(decoded.value);
    } else {
      reply = bridge.handle(decoded.value);
    }
    if (reply) {
      std::string out;
      try {
        out = reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      } catch (const std::exception&) {
        out.clear();
      }
      if (!out.empty()) write(out);
    }
    if (gate.endRequest()) return;
  }
}

}  // namespace quorvan::mcp
