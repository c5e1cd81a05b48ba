#include "QuorvanEditorFaces/EditorRulesFace.h"

#include <algorithm>

namespace quorvan::editor {

RulesFaceModel::RulesFaceModel(EditorStore& store, std::string scope, std::string term)
    : store_(store), scope_(std::move(scope)), term_(std::move(term)) {}

std::vector<std::string> RulesFaceModel::pickable() const {
  return RulesFaceRules::pickable(picture_ ? picture_->card : std::nullopt, scope_);
}

void RulesFaceModel::refresh() {
  std::pair<std::string, std::int64_t> key{scope_, store_.generation()};
  if (key_ == key) return;
  key_ = key;
  load();
}

void RulesFaceModel::setScope(std::string scope) {
  scope_ = std::move(scope);
  refresh();
}

void RulesFaceModel::load() {
  loading_ = true;
  changed();
  std::weak_ptr<bool> alive = alive_;
  auto asked = key_;
  store_.rulesPicture(scope_, [this, alive, asked](EditorRulesPicture p) {
    if (alive.expired()) return;
    // An answer for a key that moved on is dropped; the newer load replaces the picture.
    if (asked != key_) return;
    picture_ = std::move(p);
    loading_ = false;
    changed();
  });
}

void RulesFaceModel::record(const EditorWriteOutcome& o) {
  lastWrite_ = o;
  changed();
}

void RulesFaceModel::editLine(const EditorRuleLine& line, const std::string& from, const std::string& to,
                              std::function<void(EditorWriteOutcome)> done) {
  std::weak_ptr<bool> alive = alive_;
  store_.editRuleLine(line.id, from, to, [this, alive, done](EditorWriteOutcome o) {
    if (!alive.expired()) record(o);
    if (done) done(o);
  });
}

void RulesFaceModel::addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
                             std::function<void(EditorWriteOutcome)> done) {
  std::weak_ptr<bool> alive = alive_;
  store_.addRule(text, why, placement, scope_, [this, alive, done](EditorWriteOutcome o) {
    if (!alive.expired()) record(o);
    if (done) done(o);
  });
}

}  // namespace quorvan::editor
