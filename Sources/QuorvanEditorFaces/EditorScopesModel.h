// The scope board as the editor sees it (one row per scope with its folders and its
// memories by kind), the path rules a scope move rests on, and the plan of a rename or
// retirement with its preview sentence, its script's file name and the standalone
// Python 3 script the user runs to perform it. The editor never moves a scope itself.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

// A board row's memories (all kinds together) and its depth (non-empty path pieces).
std::int64_t memoryCount(const EditorScopeRow& row);
std::int64_t depth(const EditorScopeRow& row);

std::vector<EditorScopeRow> directoryOrdered(std::vector<EditorScopeRow> rows);
// How far a row is indented in the tree: by the rows above it that are its ancestors, so
// a scope whose parent holds nothing sits at the left, never under an unrelated row.
std::int64_t treeIndent(const std::vector<EditorScopeRow>& board, const EditorScopeRow& row);
std::vector<EditorScopeRow> subtree(const std::vector<EditorScopeRow>& rows, std::string_view scope);

namespace EditorScopePaths {
std::string parent(std::string_view path);
bool inScope(std::string_view path, std::string_view scope);
std::string join(std::string_view base, std::string_view rest);
std::string reparent(std::string_view path, std::string_view from, std::string_view to);
}  // namespace EditorScopePaths

struct EditorScopeMigration {
  struct Kind {
    bool retire = false;
    std::string first;   // rename: from; retire: the scope
    std::string second;  // rename: to; retire: the destination
    friend bool operator==(const Kind&, const Kind&) = default;
  };
  Kind kind;
  std::vector<EditorScopeRow> affected;
  // Where each affected scope lands, as the store files it: every piece cleaned to its
  // normal form and cut to the depth the store keeps.
  std::vector<std::string> destinations;
  // For each affected scope: its destination is a scope that stays (or another moved
  // scope lands there too), so its memories join what is filed there. A retire may
  // merge and marks the rows that do; a rename never merges.
  std::vector<bool> merges;
  // Why the move cannot be written: the root (which is never renamed or retired), a
  // destination deeper than the store keeps, or a rename that would merge with a scope
  // of its own. A refused plan writes no script.
  std::optional<std::string> refusal;

  static EditorScopeMigration rename(const std::vector<EditorScopeRow>& board, std::string_view from,
                                     std::string_view to);
  static EditorScopeMigration retire(const std::vector<EditorScopeRow>& board, std::string_view scope,
                                     std::string_view destination);

  const std::string& subject() const { return kind.first; }
  std::int64_t scopeCount() const { return static_cast<std::int64_t>(affected.size()); }
  std::int64_t memoryCount() const;
  std::int64_t folderCount() const;
  std::int64_t mergeCount() const;
  std::string summary() const;
  // The script's file name for the day; a second script of the same move on the same day
  // is numbered (copy 2 is "...-<day>-2.py"), so each keeps its own journal beside it.
  std::string scriptName(std::string_view day, int copy = 1) const;
  std::string script(std::string_view day, std::string_view mcp, int copy = 1) const;
  // The fixed body every script ends with.
  static const std::string& harness();
  friend bool operator==(const EditorScopeMigration&, const EditorScopeMigration&) = default;
};

// A Python string literal in double quotes that reads back as exactly `value`.
std::string pythonQuoted(std::string_view value);

}  // namespace quorvan::editor
