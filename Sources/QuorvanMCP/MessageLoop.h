// The MCP server's message loop: one line of standard input at a time, newline-
// delimited JSON-RPC 2.0, each reply written as one compact line. Tool calls, which wait
// on the gateway, are served one after another on the loop's own call lane, in the order
// they came; everything else (ping, initialize, the tool list, notifications, refusals)
// is answered by the reading thread at once, so an agent's ping is answered while a call
// is still out. Written over streams and a writer so that tests drive it without a
// process.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanFoundations/Json.h"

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
  // Some object held more than maxObjectMembers members: the rest were skipped while
  // parsing, so the message is answered with a refusal, never served.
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

DecodedLine decodeLine(std::string_view line);

// The diagnostic line for an input line that was not a JSON object.
std::string unparseableNote(std::size_t lineBytes);

// Tool calls read but not yet served past which the loop stops reading input until
// one is served.
inline constexpr std::size_t maxQueuedCalls = 16;

// Runs until end of input (every call read is answered first) or a deferred stop.
// `write` receives each reply line (without its line feed), from one thread at a time;
// `dropped`, when given, the diagnostic line of each input line refused as unparseable;
// `endNow`, when given, is called on the call lane right after the reply that a
// deferred stop waited for (the process ends there rather than at the next line read).
// Returns when the process should exit with status 0.
void runMessageLoop(std::istream& in, MCPBridge& bridge, MCPExitGate& gate,
                    const std::function<void(const std::string&)>& write,
                    const std::function<void(std::string)>& dropped = {},
                    const std::function<void()>& endNow = {});

}  // namespace quorvan::mcp
