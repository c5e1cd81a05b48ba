// The rules face's state without its pixels. RulesFaceModel asks the store for the
// rules picture of its scope whenever the scope or the store's generation changes,
// keeps the last picture on screen while the next one loads, and sends the rule rows'
// and the composer's writes through the store, recording the outcome of each. An
// accepted write raises the store's generation, which brings the next picture. Main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanEditor/EditorStore.h"
#include "QuorvanEditorFaces/EditorRulesModel.h"

namespace quorvan::editor {

class RulesFaceModel {
 public:
  RulesFaceModel(EditorStore& store, std::string scope, std::string term);

  const std::string& scope() const { return scope_; }
  const std::string& term() const { return term_; }
  const std::optional<EditorRulesPicture>& picture() const { return picture_; }
  bool loading() const { return loading_; }
  const std::optional<EditorWriteOutcome>& lastWrite() const { return lastWrite_; }
  std::vector<std::string> pickable() const;

  // The face came on screen, or the store announced a change: loads when the key moved.
  void refresh();
  void setScope(std::string scope);
  void setTerm(std::string term) { term_ = std::move(term); changed(); }
  // The rule rows' and the composer's writes; the outcome is recorded, then handed back.
  void editLine(const EditorRuleLine& line, const std::string& from, const std::string& to,
                std::function<void(EditorWriteOutcome)> done);
  void addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
               std::function<void(EditorWriteOutcome)> done);

  void onChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() {
    if (onChange_) onChange_();
  }
  void load();
  void record(const EditorWriteOutcome& o);

  EditorStore& store_;
  std::string scope_;
  std::string term_;
  std::optional<EditorRulesPicture> picture_;
  bool loading_ = true;
  std::optional<EditorWriteOutcome> lastWrite_;
  std::optional<std::pair<std::string, std::int64_t>> key_;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvan::editor
