// The rules face's state without its pixels, and where its picture comes from.
//
// RulesPictureSource builds what the face shows for one scope: the compiled card, the
// stack a session receives and the filed rules in their groups. The live source asks
// the gateway through the live store's request link (one request at a time); the
// seeded source reads the demo world's scope tree. RulesFaceModel loads the picture
// whenever its scope or the store's generation changes, keeps the last picture on
// screen while the next one loads, and records the outcome of every rule write. Main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditorFaces/EditorRulesModel.h"

namespace quorvan::editor {

class RulesPictureSource {
 public:
  virtual ~RulesPictureSource() = default;
  virtual void picture(const std::string& scope, std::function<void(EditorRulesPicture)> done) = 0;
  // The live source over the live store's link, or the seeded one over any other store.
  static std::unique_ptr<RulesPictureSource> forStore(EditorStore& store);
};

class LiveRulesPictureSource final : public RulesPictureSource {
 public:
  explicit LiveRulesPictureSource(EditorLiveStore& store) : store_(store) {}
  void picture(const std::string& scope, std::function<void(EditorRulesPicture)> done) override;
  // The pieces, for tests: a card reply, a walk reply and the filed rule cards.
  static void takeCard(EditorRulesPicture& p, const std::string& scope, const wire::GatewayResponse& r);
  static void takeStack(EditorRulesPicture& p, const std::string& scope, const wire::GatewayResponse& r);
  static std::vector<EditorRuleFileGroup> filed(const wire::GatewayResponse& r, bool legacyIsDark);

 private:
  EditorLiveStore& store_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SeededRulesPictureSource final : public RulesPictureSource {
 public:
  explicit SeededRulesPictureSource(EditorStore& store) : store_(store) {}
  void picture(const std::string& scope, std::function<void(EditorRulesPicture)> done) override;

 private:
  EditorStore& store_;
};

// How the rules face writes: through the store's contract, or, over the live store
// while its contract refuses rule writes, straight through its request link (a note
// patch for an edited line, a note write for a new rule). Either way the outcome is a
// sentence and nothing throws.
class RuleWrites {
 public:
  using Done = std::function<void(EditorWriteOutcome)>;
  virtual ~RuleWrites() = default;
  virtual void edit(const std::string& id, const std::string& from, const std::string& to, Done done) = 0;
  virtual void add(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
                   const std::string& scope, Done done) = 0;
  // True when an accepted write leaves the store's generation where it was, so the
  // face reloads its picture itself.
  virtual bool reloadsItself() const { return false; }
  static std::unique_ptr<RuleWrites> forStore(EditorStore& store);
  // The outcome of a write reply, as the editor words it.
  static EditorWriteOutcome outcome(const wire::GatewayResponse& r, std::string_view verb);
  static std::string illegalName(const std::string& name);
};

class RulesFaceModel {
 public:
  RulesFaceModel(EditorStore& store, RulesPictureSource& source, std::string scope, std::string term);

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
  RulesPictureSource& source_;
  std::unique_ptr<RuleWrites> writes_;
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
