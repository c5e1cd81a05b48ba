#include "QuorvanMCP/MessageLoop.h"

#include <malloc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanFoundations/Text.h"
#include "QuorvanKit/DoorFault.h"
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
                              " members, or it holds more than " + std::to_string(maxValues) + " values";
  return reply;
}

// A stand-in for each byte that is no character and each lone surrogate escape, so that a
// request cut inside an emoji still parses and is answered under its own id: a
// noncharacter, which no client sends in a request's text.
constexpr std::string_view kBadMark = "\xEF\xB7\x90";  // U+FDD0
constexpr std::string_view kBadMarkEscape = "\\ufdd0";

struct Marked {
  std::string line;
  bool badBytes = false, loneSurrogates = false;
};

// The line with every byte of an ill-formed UTF-8 sequence and every escape of a lone
// surrogate ("\ud83c" with no low half after it) replaced by the stand-in.
Marked marked(std::string_view line) {
  Marked out;
  out.line.reserve(line.size());
  const auto hexAt = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 4 > line.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char ch = line[k];
      const int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  };
  bool inString = false;
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0x80) {
      std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (n > 1 && i + n <= line.size() && text::isValidUtf8(line.substr(i, n))) {
        out.line.append(line.substr(i, n));
        i += n;
      } else {
        out.line += kBadMark;
        out.badBytes = true;
        ++i;
      }
      continue;
    }
    if (b == '"') inString = !inString;
    if (inString && b == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == 'u') {
        const auto v = hexAt(i + 2);
        if (v && *v >= 0xD800 && *v <= 0xDBFF) {
          const auto low = i + 7 < line.size() && line[i + 6] == '\\' && line[i + 7] == 'u' ? hexAt(i + 8) : std::nullopt;
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            out.line.append(line.substr(i, 12));
            i += 12;
            continue;
          }
        }
        if (v && *v >= 0xD800 && *v <= 0xDFFF) {
          out.line += kBadMarkEscape;
          out.loneSurrogates = true;
          i += 6;
          continue;
        }
      }
      out.line.append(line.substr(i, 2));
      i += 2;
      continue;
    }
    out.line.push_back(static_cast<char>(b));
    ++i;
  }
  return out;
}

// Where the first text holding the stand-in lies: "params.arguments.query".
std::optional<std::string> markedPath(const Json& value, const std::string& at) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().find(kBadMark) != std::string::npos) return at.empty() ? "the request" : at;
    return std::nullopt;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string here = at.empty() ? it.key() : at + "." + it.key();
      if (it.key().find(kBadMark) != std::string::npos) return "a name in " + (at.empty() ? std::string("the request") : at);
      if (auto found = markedPath(it.value(), here)) return found;
    }
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto found = markedPath(value[i], at + "[" + std::to_string(i) + "]")) return found;
  }
  return std::nullopt;
}

// A line that is JSON but for bytes that are no character or a lone surrogate: when its
// id can be read, the refusal goes under it, naming the text that holds the fault.
std::optional<DecodedLine> refusedUnderItsId(std::string_view line) {
  const auto fixed = marked(line);
  if (!fixed.badBytes && !fixed.loneSurrogates) return std::nullopt;
  // Bounded as any line is: what nests too deep or holds too much stays a parse error.
  bool over = false;
  std::size_t values = 0;
  Json parsed = Json::parse(
      fixed.line,
      [&](int depth, nlohmann::json::parse_event_t event, Json&) {
        using E = nlohmann::json::parse_event_t;
        if (static_cast<std::size_t>(depth) > maxNesting ||
            ((event == E::value || event == E::object_start || event == E::array_start) && ++values > maxValues))
          over = true;
        return !over;
      },
      /*allow_exceptions=*/false);
  if (over || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto id = parsed.find("id");
  if (id == parsed.end() || !(id->is_string() || id->is_number())) return std::nullopt;
  const auto where = markedPath(parsed, "").value_or("the request");
  const bool inParams = where.rfind("params", 0) == 0;
  Json reply = errorReply(inParams ? -32602 : -32600, inParams ? "Invalid params" : "Invalid Request");
  reply["id"] = *id;
  std::string why = fixed.loneSurrogates && fixed.badBytes
                        ? "holds bytes that are not valid UTF-8 and half of a UTF-16 surrogate pair"
                    : fixed.loneSurrogates
                        ? "holds half of a UTF-16 surrogate pair (a \\uD800-\\uDFFF escape without its other half: a "
                          "character cut in two)"
                        : "is not valid UTF-8";
  reply["error"]["message"] = std::string(inParams ? "Invalid params: " : "Invalid Request: ") + where + " " + why +
                              "; send the text whole, as UTF-8";
  return DecodedLine{DecodedLine::Kind::refused, std::move(reply)};
}

}  // namespace

DecodedLine decodeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (text::trimmed(line, text::Trim::whiteSpace).empty()) return {};
  if (line.size() > maxLineBytes) return {DecodedLine::Kind::refused, errorReply(-32700, "Parse error")};
  if (!text::isValidUtf8(line)) {
    if (auto refused = refusedUnderItsId(line)) return std::move(*refused);
    return {DecodedLine::Kind::refused, errorReply(-32700, "Parse error")};
  }
  bool tooDeep = false, oversized = false, tooMany = false;
  std::size_t values = 0;
  std::vector<std::size_t> members;  // of each object being parsed, innermost last
  Json parsed = Json::parse(
      line,
      [&](int depth, nlohmann::json::parse_event_t event, Json&) {
        using E = nlohmann::json::parse_event_t;
        if (static_cast<std::size_t>(depth) > maxNesting) tooDeep = true;
        if (tooDeep) return false;
        if (event == E::value || event == E::object_start || event == E::array_start) {
          if (tooMany || ++values > maxValues) {
            tooMany = true;
            return false;  // skipped: nothing of it is kept
          }
        }
        if (event == E::object_start) members.push_back(0);
        if (event == E::object_end && !members.empty()) members.pop_back();
        if (event == E::key && !members.empty() && ++members.back() > maxObjectMembers) {
          oversized = true;
          return false;  // the member is skipped, and never costs a lookup
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (parsed.is_discarded() && !tooDeep)
    if (auto refused = refusedUnderItsId(line)) return std::move(*refused);
  if (parsed.is_discarded() || tooDeep) return {DecodedLine::Kind::refused, errorReply(-32700, "Parse error")};
  if (!parsed.is_object()) return {DecodedLine::Kind::refused, errorReply(-32600, "Invalid Request")};
  DecodedLine out{DecodedLine::Kind::message, std::move(parsed)};
  out.oversized = oversized || tooMany;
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

// Past this a line's buffer and what parsing it built came from fresh heap pages; once
// they are freed the pages go back to the system, so one huge line does not leave the
// server that much larger for the rest of its session.
constexpr std::size_t kGiveBackFrom = 1u << 20;

void giveBackHeap() { ::malloc_trim(0); }

// A request whose answer waits on the gateway: a tools/call that is owed a reply.
bool waitsOnTheGateway(const Json& message) {
  auto method = message.find("method");
  return message.contains("id") && method != message.end() && method->is_string() && *method == "tools/call";
}

// The tool calls read and not yet answered. Up to maxRunningCalls run at once, each on a
// thread of the lane, in the order they were read; each is owed its answer by its
// deadline, counted from when it was read: a call still waiting or running then is
// answered with the silence the client would report, and what it answers later is
// dropped. Past maxQueuedCalls unanswered the next is refused at once, so the reader
// never waits and a ping is always answered. Every call is answered exactly once.
class CallLane {
 public:
  using Serve = std::function<std::optional<Json>(const Json&)>;
  using Answer = std::function<void(const std::optional<Json>&)>;
  CallLane(Serve serve, Answer answer, std::chrono::milliseconds budget)
      : serve_(std::move(serve)), answer_(std::move(answer)), budget_(budget) {}
  ~CallLane() { finish(); }
  CallLane(const CallLane&) = delete;
  CallLane& operator=(const CallLane&) = delete;

  // `large`: read from a line long enough that what it built is given back to the system
  // once the call is done with.
  void add(Json message, bool large) {
    auto call = std::make_shared<Call>();
    call->large = large;
    call->deadline = Clock::now() + budget_;
    call->id = message["id"];
    call->message = std::move(message);
    {
      std::lock_guard hold(lock_);
      if (unanswered_ < maxQueuedCalls) {
        ++unanswered_;
        waiting_.push_back(call);
        outstanding_.push_back(call);
        if (workers_.size() < maxRunningCalls && idle_ == 0) workers_.emplace_back([this] { work(); });
        if (!timer_.joinable()) timer_ = std::thread([this] { watch(); });
        work_.notify_one();
        changed_.notify_all();
        return;
      }
    }
    answer_(refusal(call->id));
  }

  // Waits until every call read is answered, then joins the lane's threads.
  void finish() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return unanswered_ == 0; });
    closing_ = true;
    work_.notify_all();
    changed_.notify_all();
    std::vector<std::thread> threads;
    threads.swap(workers_);
    if (timer_.joinable()) threads.push_back(std::move(timer_));
    hold.unlock();
    for (auto& t : threads) t.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Call {
    Json message;
    Json id;
    Clock::time_point deadline;
    bool large = false;
    bool answered = false;  // guarded by the lane's lock_
  };

  static Json refusal(const Json& id) {
    Json reply = errorReply(-32000, "");
    reply["id"] = id;
    reply["error"]["message"] = "Too many tool calls are still waiting for Quorvan (" +
                                std::to_string(maxQueuedCalls) + "); try again in a moment.";
    return reply;
  }

  Json silence(const Json& id) const {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = MCPBridge::errorContent(kit::DoorFaults::silentMessage(budget_));
    return reply;
  }

  // Marks `call` answered; false when it already was. The caller holds lock_.
  bool takeLocked(Call& call) {
    if (call.answered) return false;
    call.answered = true;
    --unanswered_;
    std::erase_if(outstanding_, [&](const std::shared_ptr<Call>& c) { return c.get() == &call; });
    changed_.notify_all();
    return true;
  }

  void work() {
    std::unique_lock hold(lock_);
    for (;;) {
      ++idle_;
      work_.wait(hold, [&] { return !waiting_.empty() || closing_; });
      --idle_;
      if (waiting_.empty()) return;
      auto call = std::move(waiting_.front());
      waiting_.pop_front();
      if (call->answered) continue;  // its deadline passed while it waited
      hold.unlock();
      std::optional<Json> reply;
      try {
        reply = serve_(call->message);
      } catch (const std::exception&) {
        // The lane's thread must not end the process: the caller hears of it under its id.
        reply = errorReply(-32603, "Internal error");
        (*reply)["id"] = call->id;
      }
      if (call->large) {
        call->message = Json();
        giveBackHeap();
      }
      hold.lock();
      if (!takeLocked(*call)) continue;  // answered at its deadline: this one is dropped
      hold.unlock();
      answer_(reply);
      hold.lock();
    }
  }

  void watch() {
    std::unique_lock hold(lock_);
    for (;;) {
      if (closing_) return;
      if (outstanding_.empty()) {
        changed_.wait(hold);
        continue;
      }
      auto first = std::min_element(outstanding_.begin(), outstanding_.end(),
                                     [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
      auto call = *first;
      if (Clock::now() < call->deadline) {
        changed_.wait_until(hold, call->deadline);
        continue;
      }
      if (!takeLocked(*call)) continue;
      hold.unlock();
      answer_(silence(call->id));
      hold.lock();
    }
  }

  Serve serve_;
  Answer answer_;
  const std::chrono::milliseconds budget_;
  std::mutex lock_;  // guards every field below
  std::condition_variable work_, changed_;
  std::deque<std::shared_ptr<Call>> waiting_;       // read, not yet started
  std::vector<std::shared_ptr<Call>> outstanding_;  // read, not yet answered
  std::size_t unanswered_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
  std::thread timer_;
};

}  // namespace

void runMessageLoop(std::istream& in, MCPBridge& bridge, MCPExitGate& gate,
                    const std::function<void(const std::string&)>& write,
                    const std::function<void(std::string)>& dropped, const std::function<void()>& endNow,
                    std::chrono::milliseconds callBudget) {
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
  CallLane calls([&](const Json& message) { return bridge.handle(message); },
                 [&](const std::optional<Json>& reply) {
                   if (answer(reply) && endNow) endNow();
                 },
                 callBudget);

  std::string line;
  std::size_t length = 0;
  while (!ending && readLine(in, line, length)) {
    DecodedLine decoded = decodeLine(line);
    if (decoded.kind == DecodedLine::Kind::blank) continue;
    if (ending || gate.stopping()) break;
    gate.beginRequest();
    std::optional<Json> reply;
    bool queued = false;
    if (decoded.kind == DecodedLine::Kind::refused) {
      if (dropped) dropped(unparseableNote(length));
      reply = std::move(decoded.value);
    } else if (decoded.oversized) {
      reply = oversizedReply(decoded.value);
    } else if (waitsOnTheGateway(decoded.value)) {
      calls.add(std::move(decoded.value), length >= kGiveBackFrom);
      queued = true;
    } else {
      reply = bridge.handle(decoded.value);
    }
    if (length >= kGiveBackFrom) {
      decoded = DecodedLine{};
      std::string().swap(line);
      giveBackHeap();
    }
    if (queued) continue;
    if (answer(reply)) break;
  }
  calls.finish();
}

}  // namespace quorvan::mcp
