// JSONText: a reader of the agents' JSON and JSON-with-comments settings files that
// keeps, for every value, the byte offsets where it starts and ends and, for every
// member, where its key starts. The editors (JSONEdit) splice new bytes into exactly
// those spans, so a file is never decoded and encoded again and every byte the
// product does not own stays as it was.
//
// Strict JSON grammar (no trailing commas); in the jsonWithComments dialect line and
// block comments count as whitespace and their ranges are reported. Nesting is capped
// at 64 levels. A byte-order mark is not skipped. Failures are JSONTextError with the
// byte offset. Pure functions over bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::connectors {

enum class JSONDialect { json, jsonWithComments };

// A half-open byte range [start, end).
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct JSONMember;
struct JSONStep;
struct JSONValue;

struct JSONNode {
  enum class Kind { object, array, string, boolean, number, null };

  std::size_t start = 0;
  std::size_t end = 0;
  Kind kind = Kind::null;
  std::vector<JSONMember> members;  // object: in file order, duplicates kept
  std::vector<JSONNode> elements;   // array
  std::string text;                 // string: decoded
  bool flag = false;                // boolean
  // Read and checked but not kept (see JSONScanOptions): no members, elements or text;
  // value() reads it again from the document.
  bool skimmed = false;

  bool isObject() const { return kind == Kind::object; }
  bool isArray() const { return kind == Kind::array; }
  bool isString() const { return kind == Kind::string; }
  bool isEmptyContainer() const;

  // The first member with that name, when this is an object.
  const JSONMember* member(std::string_view key) const;
  // The node a path leads to from here (key steps take the first member of the name).
  const JSONNode* node(const std::vector<JSONStep>& path) const;
  // The plain value, for comparing what a file holds with what a connector writes.
  JSONValue value(std::string_view document) const;

  // Equal when offsets and kinds are equal.
  friend bool operator==(const JSONNode& a, const JSONNode& b) {
    return a.start == b.start && a.end == b.end && a.kind == b.kind;
  }
};

struct JSONMember {
  std::string key;
  std::size_t keyStart = 0;
  JSONNode value;
};

inline bool JSONNode::isEmptyContainer() const {
  return (isObject() && members.empty()) || (isArray() && elements.empty());
}

struct JSONStep {
  std::variant<std::string, std::size_t> step;  // a member name or an array index
  static JSONStep key(std::string k) { return JSONStep{std::move(k)}; }
  static JSONStep index(std::size_t i) { return JSONStep{i}; }
  const std::string* asKey() const { return std::get_if<std::string>(&step); }
  const std::size_t* asIndex() const { return std::get_if<std::size_t>(&step); }
  friend bool operator==(const JSONStep&, const JSONStep&) = default;
};
using JSONPath = std::vector<JSONStep>;

// A plain value. Objects compare as unordered maps (a later duplicate key wins),
// numbers by their source text, strings as Unicode text after canonical normalisation.
struct JSONValue {
  enum class Kind { object, array, string, number, boolean, null };
  Kind kind = Kind::null;
  std::map<std::string, JSONValue> object;
  std::vector<JSONValue> array;
  std::string text;  // string (normalised to NFC) or number (source text)
  bool flag = false;

  friend bool operator==(const JSONValue&, const JSONValue&) = default;
};

class JSONTextError : public Error {
 public:
  JSONTextError(std::size_t offset, std::string reason)
      : Error(reason + " (at byte " + std::to_string(offset) + ")"), offset_(offset), reason_(std::move(reason)) {}
  std::size_t offset() const { return offset_; }
  const std::string& reason() const { return reason_; }

 private:
  std::size_t offset_;
  std::string reason_;
};

// Which parts of the tree to keep. An agent's file can be several MB of which the
// connector needs one or two top-level members: with `skimRootMembers`, the values of
// the other top-level members are still checked byte by byte (a file that does not
// scan is refused as before) and keep their spans, but their contents are not built.
struct JSONScanOptions {
  bool skimRootMembers = false;
  std::vector<std::string> keep;  // top-level members built in full
};

struct JSONScan {
  JSONNode root;
  std::vector<ByteRange> comments;  // always empty in the json dialect
};

namespace JSONText {
JSONScan scanWithTrivia(std::string_view document, JSONDialect dialect, const JSONScanOptions& options = {});
inline JSONNode scan(std::string_view document, JSONDialect dialect = JSONDialect::json,
                     const JSONScanOptions& options = {}) {
  return scanWithTrivia(document, dialect, options).root;
}
// Keeps only the named top-level members in full.
inline JSONScanOptions keeping(std::vector<std::string> names) { return JSONScanOptions{true, std::move(names)}; }
}  // namespace JSONText

namespace JSONComments {
// The comment that begins exactly at `at`, if any; throws for an unclosed block comment.
std::optional<ByteRange> span(std::string_view document, std::size_t at);
// How many comments lie wholly inside the range.
std::size_t count(const std::vector<ByteRange>& comments, ByteRange inside);
// What to put in place of `range` when it is deleted, so that the comments inside it survive.
std::string preserved(std::string_view document, ByteRange range, const std::vector<ByteRange>& comments,
                      std::string_view newline);
}  // namespace JSONComments

// The first repeated member name among the given objects, as the sentence the
// connectors show: the name "<key>" appears twice in one object (at byte N).
std::optional<std::string> repeatedKeyReason(const std::vector<const JSONNode*>& objects);

}  // namespace quorvan::connectors
