// The MCP server's message loop: one line of standard input at a time, newline-
// delimited JSON-RPC 2.0, each reply written as one compact line before the next line
// is read. Written over streams and a writer so that tests drive it without a process.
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
// reply is owed, else right after the reply in flight.
class MCPExitGate final {
 public:
  void beginRequest();
  // True when a stop came while the reply was owed: the caller ends after writing it.
  bool endRequest();
  // True when the caller may stop at once.
  bool stopRequested();

 private:
  std::mutex lock_;
  bool replyOwed_ = false;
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

// Runs until end of input or a deferred stop. `write` receives each reply line
// (without its line feed); `dropped`, when given, the diagnostic line of each input
// line refused as unparseable. Returns when the process should exit with status 0.
void runMessageLoop(std::istream& in, MCPBridge& bridge, MCPExitGate& gate,
                    const std::function<void(const std::string&)>& write,
                    const std::function<void(std::string)>& dropped = {});

}  // namespace quorvan::mcp
