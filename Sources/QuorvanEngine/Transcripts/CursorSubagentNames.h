// CursorSubagentNames: stores the names of Cursor agent helper chats (taken from the
// Task launch that started them) as their session title and entity name, remembering
// which chats are settled. A chat without its session row or entity yet is tried again
// at the next call; a store error costs that entry only. Not thread-safe: one caller.
#pragma once

#include <map>
#include <set>
#include <string>

#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Data/DataStore.h"

namespace quorvan::engine {

class CursorSubagentNames {
 public:
  explicit CursorSubagentNames(Gate gate) : gate_(std::move(gate)) {}
  void apply(const std::map<std::string, std::string>& names, DataStore& store);
  const std::set<std::string>& settled() const { return settled_; }

 private:
  Gate gate_;
  std::set<std::string> settled_;
};

}  // namespace quorvan::engine
