#include "QuorvanEngine/Capture/HoldSources.h"

#include <utility>

namespace quorvan::engine {

namespace {

class TaggedHold final : public HaltSignal {
 public:
  TaggedHold(HoldMeaning meaning, std::shared_ptr<const HaltSignal> signal)
      : meaning_(meaning), signal_(std::move(signal)) {}
  bool halted() const override { return signal_ && signal_->halted(); }
  bool keepsOut() const override { return meaning_ == HoldMeaning::notNow && halted(); }
  bool defers() const override { return meaning_ == HoldMeaning::later && halted(); }

 private:
  const HoldMeaning meaning_;
  const std::shared_ptr<const HaltSignal> signal_;
};

}  // namespace

std::shared_ptr<const HaltSignal> HoldSources::tagged(HoldSource source, std::shared_ptr<const HaltSignal> signal) {
  return std::make_shared<TaggedHold>(meaning(source), std::move(signal));
}

}  // namespace quorvan::engine
