#include "QuorvanMCP/MessageLoop.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"

namespace quorvan::mcp {

void MCPExitGate::beginRequest() {
  std::lock_guard guard(lock_);
  ++repliesOwed_;
}

bool MCPExitGate::endRequest() {
  std::lock_guard guard(lock_);
  if (repliesOwed_ > 0) --repliesOwed_;
  return endingDeferred_ && repliesOwed_ == 0;
}

bool MCPExitGate::stopping() {
  std::lock_guard guard(lock_);
  return endingDeferred_;
}

bool MCPExitGate::stopRequested() {
  std::lock_guard guard(lock_);
  if (repliesOwed_ > 0) {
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

namespace {

// A request whose answer waits on the gateway: a tools/call that is owed a reply.
bool waitsOnTheGateway(const Json& message) {
  auto method = message.find("method");
  return message.contains("id") && method != message.end() && method->is_string() && *method == "tools/call";
}

// The tool calls read and not yet answered, served in order by one thread that the
// loop starts and joins.
class CallLane {
 public:
  using Serve = std::function<void(Json)>;
  explicit CallLane(Serve serve) : serve_(std::move(serve)) {}
  ~CallLane() { finish(); }
  CallLane(const CallLane&) = delete;
  CallLane& operator=(const CallLane&) = delete;

  // Waits while maxQueuedCalls are waiting; the thread starts with the first call.
  void add(Json message) {
    std::unique_lock hold(lock_);
    room_.wait(hold, [&] { return waiting_.size() < maxQueuedCalls; });
    waiting_.push_back(std::move(message));
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    work_.notify_one();
  }

  // Serves what is waiting, then joins the thread.
  void finish() {
    {
      std::lock_guard hold(lock_);
      closing_ = true;
      work_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock hold(lock_);
    for (;;) {
      work_.wait(hold, [&] { return !waiting_.empty() || closing_; });
      if (waiting_.empty()) return;
      Json message = std::move(waiting_.front());
      waiting_.pop_front();
      room_.notify_one();
      hold.unlock();
      serve_(std::move(message));
      hold.lock();
    }
  }

  Serve serve_;
  std::mutex lock_;  // guards waiting_ and closing_
  std::condition_variable work_, room_;
  std::deque<Json> waiting_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

void runMessageLoop(std::istream& in, MCPBridge& bridge, MCPExitGate& gate,
                    const std::function<void(const std::string&)>& write,
                    const std::function<void(std::string)>& dropped, const std::function<void()>& endNow) {
  std::mutex writeLock;  // one reply line at a time
  std::atomic<bool> ending{false};
  // Writes the reply owed; true when a deferred stop waited for this one.
  auto answer = [&](const std::optional<Json>& reply) {
    if (reply) {
      std::string out;
      try {
        out = reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      } catch (const std::exception&) {
        out.clear();
      }
      if (!out.empty()) {
        std::lock_guard hold(writeLock);
        write(out);
      }
    }
    if (!gate.endRequest()) return false;
    ending = true;
    return true;
  };
  CallLane calls([&](Json message) {
    std::optional<Json> reply;
    try {
      reply = bridge.handle(message);
    } catch (const std::exception&) {
      // The lane's thread must not end the process: the caller hears of it under its id.
      reply = errorReply(-32603, "Internal error");
      (*reply)["id"] = message["id"];
    }
    if (answer(reply) && endNow) endNow();
  });

  std::string line;
  std::size_t length = 0;
  while (!ending && readLine(in, line, length)) {
    DecodedLine decoded = decodeLine(line);
    if (decoded.kind == DecodedLine::Kind::blank) continue;
    if (ending || gate.stopping()) break;
    gate.beginRequest();
    std::optional<Json> reply;
    if (decoded.kind == DecodedLine::Kind::refused) {
      if (dropped) dropped(unparseableNote(length));
      reply = std::move(decoded.value);
    } else if (decoded.oversized) {
      reply = oversizedReply(decoded.value);
    } else if (waitsOnTheGateway(decoded.value)) {
      calls.add(std::move(decoded.value));
      continue;
    } else {
      reply = bridge.handle(decoded.value);
    }
    if (answer(reply)) break;
  }
  calls.finish();
}

}  // namespace quorvan::mcp
