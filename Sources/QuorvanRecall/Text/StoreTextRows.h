// StoreTextRows: the TextRowSource that reads every memory, moment or meeting of one
// kind out of the store through the read contracts, and one meeting at a time for a
// changed meeting key. Writes nothing and keeps nothing but its two readers; store
// errors propagate to the caller. Safe from any thread the readers allow.
#pragma once

#include <memory>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanRecall/Text/TextRow.h"

namespace quorvan::recall {

class StoreTextRows final : public TextRowSource {
 public:
  static constexpr std::int64_t meetingPage = 2000;

  // Without a notes reader there are no memory rows.
  StoreTextRows(std::shared_ptr<engine::DataReader> reader, std::shared_ptr<engine::NotesReader> notes)
      : reader_(std::move(reader)), notes_(std::move(notes)) {}

  void rows(TextKind kind, const Visitor& each) const override;
  // The rows of one meeting, or none when it has no lines.
  std::optional<std::vector<TextRow>> meeting(const std::string& key) const;

  engine::DataReader& reader() const { return *reader_; }
  engine::NotesReader* notes() const { return notes_.get(); }

 private:
  std::shared_ptr<engine::DataReader> reader_;
  std::shared_ptr<engine::NotesReader> notes_;
};

}  // namespace quorvan::recall
