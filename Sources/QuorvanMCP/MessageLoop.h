// The MCP server's message loop: one line of standard input at a time, newline-
// delimited JSON-RPC 2.0, each reply written as one compact line. Tool calls, which wait
// on the gateway, run on the loop's call lane, several at once, each answered within its
// budget counted from when it was read; everything else (ping, initialize, the tool
// list, notifications, refusals) is answered by the reading thread at once, and the
// reader never waits on the lane, so an agent's ping is answered whatever the calls
// still out. Written over streams and a writer so that tests drive it without a process.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/XPCClient.h"

namespace quorvan::mcp {

class MCPBridge;

// Ends the process when the gateway speaks another wire version: at once when no
// reply is owed, else right after the last reply in flight. Thread-safe.
class MCPExitGate final {
 public:
  void beginRequest();
  // True when a stop came while replies were owed and this was the last of them: the
  // caller ends after writing it.
  bool endRequest();
  // True when the caller may stop at once.
  bool stopRequested();
  // True once a stop waits for the replies owed: no new request is taken.
  bool stopping();

 private:
  std::mutex lock_;  // guards repliesOwed_ and endingDeferred_
  int repliesOwed_ = 0;
  bool endingDeferred_ = false;
};

// What one input line is: nothing to do (blank), a message, or an error reply to send.
struct DecodedLine {
  enum class Kind { blank, message, refused };
  Kind kind = Kind::blank;
  Json value;  // the message, or the error reply for a refused line
  // Some object held more than maxObjectMembers members, or the message more than
  // maxValues values: the rest were skipped while parsing, so the message is answered
  // with a refusal, never served.
  bool oversized = false;
};

// Lines longer than this are refused without being parsed, and are never held whole.
inline constexpr std::size_t maxLineBytes = 16u << 20;
// Deeper nesting than this is refused: no real message nests so far.
inline constexpr std::size_t maxNesting = 64;
// More members than this in one object make the message oversized. Objects keep their
// members in order and find keys by walking them, so parsing ten thousand keys would
// cost seconds before any check could refuse them; members past this are skipped.
inline constexpr std::size_t maxObjectMembers = 1024;

// More values than this in one message (every scalar, array and object counts one) make
// it oversized too: the values past it are skipped, never built, so a line of millions
// of empty arrays costs what this many values cost, not tens of times its size.
inline constexpr std::size_t maxValues = 1u << 16;

DecodedLine decodeLine(std::string_view line);

// The diagnostic line for an input line that was not a JSON object.
std::string unparseableNote(std::size_t lineBytes);

// Tool calls running at once; those read past it wait their turn, in order.
inline constexpr std::size_t maxRunningCalls = 8;
// Tool calls read and not yet answered past which the next is refused at once.
inline constexpr std::size_t maxQueuedCalls = 64;
// What one tool call may take from when it was read: the client's own bound on a first
// attempt, so a call that waited its turn is not owed more.
inline constexpr std::chrono::milliseconds defaultCallBudget = kit::XPCClient::kFirstAttemptLimit;

// Runs until end of input (every call read is answered first) or a deferred stop.
// `write` receives each reply line (without its line feed), from one thread at a time;
// `dropped`, when given, the diagnostic line of each input line refused as unparseable;
// `endNow`, when given, is called on the call lane right after the reply that a
// deferred stop waited for (the process ends there rather than at the next line read).
// A call not answered within `callBudget` of being read is answered with the client's
// silence, and its late answer dropped.
// Returns when the process should exit with status 0.
void runMessageLoop(std::istream& in, MCPBridge& bridge, MCPExitGate& gate,
                    const std::function<void(const std::string&)>& write,
                    const std::function<void(std::string)>& dropped = {},
                    const std::function<void()>& endNow = {},
                    std::chrono::milliseconds callBudget = defaultCallBudget);

}  // namespace quorvan::mcp
