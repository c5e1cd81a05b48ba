// The one table of cases that every notes store must pass (the in-memory reference
// store and the truth-database store run the same cases). Each case gets a fresh,
// empty store with a recording text-index seam already set.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvanEngine/Notes/NotesStore.h"

namespace quorvan::testing {

// A text-index seam that records every notice as "changed:memory:3" and the like.
class RecordingTextIndex final : public engine::TextIndexSeam {
 public:
  void changed(const engine::TextKey& k) override { add("changed", k); }
  void deleteKey(const engine::TextKey& k) override { add("delete", k); }
  void erased(const engine::TextKey& k) override { add("erased", k); }
  void clear() override { add("clear", std::nullopt); }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock_);
    auto out = std::move(events_);
    events_.clear();
    return out;
  }

 private:
  void add(const char* what, const std::optional<engine::TextKey>& k);
  std::mutex lock_;  // guards events_
  std::vector<std::string> events_;
};

// Where the stores are allowed to differ.
struct NotesStoreTraits {
  // The truth-database store compares any parsed revision in raiseRulesFileRev; the
  // in-memory store only revisions from 1 up.
  bool revisionsBelowOneMatch = false;
};

struct NotesContractCase {
  std::string name;
  std::function<void(engine::NotesStore&, RecordingTextIndex&, const NotesStoreTraits&)> run;
};

const std::vector<NotesContractCase>& notesContractCases();

// Runs every case on a fresh store from `make`, with gtest expectations and a trace
// naming the case.
void runNotesContract(const std::function<std::shared_ptr<engine::NotesStore>()>& make, const NotesStoreTraits& traits);

}  // namespace quorvan::testing
