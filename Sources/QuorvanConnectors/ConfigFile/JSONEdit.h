// JSONEdit: the in-place edits of an agent's JSON settings file. Each edit scans the
// bytes (JSONText), finds the one span to touch, builds the new text in the file's
// own style (indentation unit, single- or multi-line layout, line ending) and replaces
// exactly that span; every other byte stays. JSONLiteral is the value a connector
// writes. Edits either return new bytes or throw (JSONTextError when the document does
// not scan, JSONEditError when the path does not lead where the edit needs it); the
// input is never changed. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanConnectors/ConfigFile/JSONText.h"

namespace quorvan::connectors {

struct RenderStyle {
  bool multiline = false;
  std::string newline = "\n";
};

struct JSONLiteralMember;

struct JSONLiteral {
  enum class Kind { object, array, string, number, boolean };
  Kind kind = Kind::object;
  std::vector<JSONLiteralMember> members;  // written in this order
  std::vector<JSONLiteral> elements;
  std::string text;
  std::int64_t number = 0;
  bool flag = false;

  static JSONLiteral object(std::vector<JSONLiteralMember> m);
  static JSONLiteral array(std::vector<JSONLiteral> e);
  static JSONLiteral string(std::string s);
  static JSONLiteral integer(std::int64_t n);
  static JSONLiteral boolean(bool b);

  // The equal plain value (numbers as their decimal text).
  JSONValue value() const;
  std::string render(std::string_view indent, std::string_view unit, const RenderStyle& style) const;
  static std::string quote(std::string_view text);
};

struct JSONLiteralMember {
  std::string key;
  JSONLiteral value;
};

class JSONEditError : public Error {
 public:
  enum class Case { notAnObject, notAnArray, noSuchMember, noSuchElement };
  JSONEditError(Case c, JSONPath path, std::string key = {}, std::size_t index = 0);
  Case which() const { return case_; }
  const JSONPath& path() const { return path_; }
  // "the top-level value" for the empty path, else the steps joined with "." (an
  // index as [n]).
  static std::string name(const JSONPath& path);

 private:
  Case case_;
  JSONPath path_;
};

namespace JSONEdit {
std::string setMember(std::string_view bytes, const JSONPath& at, const std::string& key, const JSONLiteral& literal,
                      JSONDialect dialect = JSONDialect::json);
// The same edit over a scan the caller already holds (a file of several MB is then not
// read twice): `scanned` must be the scan of exactly `bytes`, keeping in full at least
// the top-level member the path runs through.
std::string setMember(std::string_view bytes, const JSONScan& scanned, const JSONPath& at, const std::string& key,
                      const JSONLiteral& literal);
std::string appendElement(std::string_view bytes, const JSONPath& at, const JSONLiteral& literal);
std::string removeMember(std::string_view bytes, const JSONPath& at, const std::string& key,
                         JSONDialect dialect = JSONDialect::json);
std::string removeElement(std::string_view bytes, const JSONPath& at, std::size_t index);
// Replaces the bytes of the node at the path with the literal, laid out for the line it
// starts on; `multiline` chooses the layout.
std::string replaceValue(std::string_view bytes, const JSONPath& at, const JSONLiteral& literal, bool multiline);
// Inserts the literal as a new element directly after element `after` of the array at
// the path, copying the separator that precedes that element.
std::string insertElementAfter(std::string_view bytes, const JSONPath& at, std::size_t after,
                               const JSONLiteral& literal);

// Layout helpers.
std::string lineEnding(std::string_view bytes);
ByteRange whitespaceRun(std::size_t before, std::string_view bytes);
std::string lineIndent(std::size_t of, std::string_view bytes);
bool spansLines(const JSONNode& node, std::string_view bytes);
std::string indentUnit(const JSONNode& root, std::string_view bytes);
}  // namespace JSONEdit

}  // namespace quorvan::connectors
