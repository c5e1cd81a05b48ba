#include "QuorvanEditorFaces/EditorRulesFace.h"

#include <algorithm>

namespace quorvan::editor {

namespace {

namespace reply = wire::reply;

constexpr const char* kStrange = "Quorvan answered the rules card with something this window does not understand.";

std::string filterText(const wire::FilterValue& v) { return EditorLiveStore::spelling(v); }

}  // namespace

std::unique_ptr<RulesPictureSource> RulesPictureSource::forStore(EditorStore& store) {
  if (auto* live = dynamic_cast<EditorLiveStore*>(&store)) return std::make_unique<LiveRulesPictureSource>(*live);
  return std::make_unique<SeededRulesPictureSource>(store);
}

void LiveRulesPictureSource::takeCard(EditorRulesPicture& p, const std::string& scope, const wire::GatewayResponse& r) {
  if (const auto* card = std::get_if<reply::RulesCard>(&r.value)) {
    if (card->scope == scope) {
      p.card = EditorRulesCard::parse(scope, card->card);
    } else {
      p.gap = EditorRulesGap::scopeMismatch(scope, card->scope);
    }
  } else if (std::get_if<reply::StandingWalk>(&r.value)) {
    p.gap = EditorRulesGap::nothingCompiled(scope);
  } else if (const auto* f = std::get_if<reply::Failure>(&r.value)) {
    p.gap = EditorRulesGap::failed(f->message);
  } else {
    p.gap = EditorRulesGap::failed(kStrange);
  }
}

void LiveRulesPictureSource::takeStack(EditorRulesPicture& p, const std::string& scope,
                                       const wire::GatewayResponse& r) {
  const auto* walk = std::get_if<reply::StandingWalk>(&r.value);
  if (!walk) return;
  if (!walk->value) {
    p.stack = EditorRulesStack{scope, {}, 0};
    return;
  }
  if (walk->value->path != scope) return;
  EditorRulesStack stack{scope, {}, walk->value->overflow};
  for (const auto& level : walk->value->levels) {
    EditorRulesStack::Level out{level.path, {}};
    for (const auto& rule : level.rules) out.rules.push_back({"", rule, level.path});
    stack.levels.push_back(std::move(out));
  }
  p.stack = std::move(stack);
}

std::vector<EditorRuleFileGroup> LiveRulesPictureSource::filed(const wire::GatewayResponse& r, bool legacyIsDark) {
  const auto* cards = std::get_if<reply::KindCards>(&r.value);
  if (!cards) return {};
  std::vector<std::pair<EditorRuleLine, std::map<std::string, std::string>>> rules;
  for (const auto& c : cards->cards) {
    if (rules.size() >= 500) break;
    std::string id = c.id.rfind("m:", 0) == 0 ? c.id.substr(2) : c.id;
    std::map<std::string, std::string> filters;
    if (c.filters)
      for (const auto& f : *c.filters) filters[f.key] = filterText(f.value);
    rules.push_back({{id, c.snippet.value_or(c.title.value_or("")), std::nullopt}, std::move(filters)});
  }
  return EditorRulesFiles::grouped(rules, legacyIsDark);
}

void LiveRulesPictureSource::picture(const std::string& scope, std::function<void(EditorRulesPicture)> done) {
  const auto& board = store_.scopeBoard();
  bool onBoard = std::any_of(board.begin(), board.end(), [&](const auto& row) { return row.path == scope; });
  std::weak_ptr<bool> alive = alive_;
  auto fileds = [this, alive, scope, done](EditorRulesPicture p) {
    if (alive.expired()) return;
    wire::ReadRequest::GetByType ask;
    ask.type = "rule";
    if (scope != "/") ask.path = scope;
    store_.serializedLeg(wire::GatewayRequest(ask), EditorLiveStore::Lane::now,
                         [p, done](wire::GatewayResponse r, EditorLiveStore::LinkLeg) mutable {
                           bool dark = p.card && p.card->isNewShape();
                           p.filed = filed(r, dark);
                           if (p.card) {
                             for (auto& entry : p.card->files) {
                               if (entry.scope != p.card->scope) continue;
                               std::int64_t n = 0;
                               for (const auto& g : p.filed)
                                 if (g.tier == EditorRuleTier::file && g.name == entry.name)
                                   n += static_cast<std::int64_t>(g.rules.size());
                               if (n > 0) entry.ruleCount = n;
                             }
                           }
                           done(std::move(p));
                         });
  };
  if (!onBoard) {
    EditorRulesPicture p;
    p.gap = EditorRulesGap::unaddressableScope(scope);
    return fileds(std::move(p));
  }
  wire::ReadRequest::StandingRules cardAsk;
  cardAsk.card = true;
  cardAsk.scope = scope;
  cardAsk.writer = "quorvan-editor";
  store_.serializedLeg(wire::GatewayRequest(cardAsk), EditorLiveStore::Lane::now,
                       [this, alive, scope, fileds](wire::GatewayResponse r, EditorLiveStore::LinkLeg) {
                         if (alive.expired()) return;
                         EditorRulesPicture p;
                         takeCard(p, scope, r);
                         wire::ReadRequest::StandingRules walkAsk;
                         walkAsk.scope = scope;
                         walkAsk.writer = "quorvan-editor";
                         store_.serializedLeg(wire::GatewayRequest(walkAsk), EditorLiveStore::Lane::now,
                                              [p, scope, fileds](wire::GatewayResponse w, EditorLiveStore::LinkLeg) mutable {
                                                takeStack(p, scope, w);
                                                fileds(std::move(p));
                                              });
                       });
}

void SeededRulesPictureSource::picture(const std::string& scope, std::function<void(EditorRulesPicture)> done) {
  EditorRulesPicture p;
  std::vector<std::pair<EditorRuleLine, std::map<std::string, std::string>>> rules;
  std::function<void(const EditorScope&)> walk = [&](const EditorScope& node) {
    if (scope == "/" || node.id == scope)
      for (const auto& r : node.rules) rules.push_back({{r.id, r.text, node.id}, {}});
    for (const auto& child : node.children) walk(child);
  };
  walk(store_.rootScope());
  p.filed = EditorRulesFiles::grouped(rules, false);
  done(std::move(p));
}

namespace {

class StoreRuleWrites final : public RuleWrites {
 public:
  explicit StoreRuleWrites(EditorStore& store) : store_(store) {}
  void edit(const std::string& id, const std::string& from, const std::string& to, Done done) override {
    store_.editRuleLine(id, from, to, std::move(done));
  }
  void add(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
           const std::string& scope, Done done) override {
    store_.addRule(text, why, placement, scope, std::move(done));
  }

 private:
  EditorStore& store_;
};

class LinkRuleWrites final : public RuleWrites {
 public:
  explicit LinkRuleWrites(EditorLiveStore& store) : store_(store) {}
  bool reloadsItself() const override { return true; }
  void edit(const std::string& id, const std::string& from, const std::string& to, Done done) override {
    wire::NotesRequest::Patch patch;
    patch.id = id.rfind("m:", 0) == 0 ? id : "m:" + id;
    patch.field = "text";
    patch.find = from;
    patch.replace = to;
    patch.replaceAll = false;
    send(wire::GatewayRequest(patch), "memory_patch", std::move(done));
  }
  void add(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
           const std::string& scope, Done done) override {
    if (placement.file && !EditorRulesFiles::normalizedName(*placement.file))
      return done(EditorWriteOutcome::refused(illegalName(*placement.file)));
    wire::NotesRequest::Write write;
    write.text = text;
    write.why = why;
    write.writer = "quorvan-editor";
    write.type = "rule";
    write.path = scope;
    if (placement.file) write.filters = wire::FilterMap{{"rules-file", wire::FilterValue::string(*placement.file)}};
    send(wire::GatewayRequest(write), "memory_add", std::move(done));
  }

 private:
  void send(wire::GatewayRequest request, std::string verb, Done done) {
    store_.serializedLeg(std::move(request), EditorLiveStore::Lane::now,
                         [verb, done](wire::GatewayResponse r, EditorLiveStore::LinkLeg) { done(outcome(r, verb)); });
  }
  EditorLiveStore& store_;
};

}  // namespace

std::string RuleWrites::illegalName(const std::string& name) {
  return "\xE2\x80\x9C" + name +
         "\xE2\x80\x9D isn\xE2\x80\x99t a legal rules-file name: one lowercase word, letters, digits and dashes, no "
         "leading or trailing dash, and not one of the reserved words. It becomes a filename and a card attribute.";
}

EditorWriteOutcome RuleWrites::outcome(const wire::GatewayResponse& r, std::string_view verb) {
  if (const auto* t = std::get_if<reply::Text>(&r.value)) return EditorWriteOutcome::wrote(t->value);
  if (const auto* n = std::get_if<reply::NoteID>(&r.value)) return EditorWriteOutcome::wrote("Filed " + n->id + ".");
  if (std::get_if<reply::Unimplemented>(&r.value))
    return EditorWriteOutcome::refused("This build of Quorvan has no " + std::string(verb) + " door.");
  if (const auto* f = std::get_if<reply::Failure>(&r.value)) return EditorWriteOutcome::refused(f->message);
  return EditorWriteOutcome::refused("Quorvan answered the rule write with something this window does not understand.");
}

std::unique_ptr<RuleWrites> RuleWrites::forStore(EditorStore& store) {
  if (auto* live = dynamic_cast<EditorLiveStore*>(&store)) return std::make_unique<LinkRuleWrites>(*live);
  return std::make_unique<StoreRuleWrites>(store);
}

RulesFaceModel::RulesFaceModel(EditorStore& store, RulesPictureSource& source, std::string scope, std::string term)
    : store_(store), source_(source), writes_(RuleWrites::forStore(store)), scope_(std::move(scope)),
      term_(std::move(term)) {}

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
  source_.picture(scope_, [this, alive, asked](EditorRulesPicture p) {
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
  if (o.ok && writes_->reloadsItself()) {
    key_.reset();  // the store's generation did not move: load again now
    refresh();
  }
  changed();
}

void RulesFaceModel::editLine(const EditorRuleLine& line, const std::string& from, const std::string& to,
                              std::function<void(EditorWriteOutcome)> done) {
  std::weak_ptr<bool> alive = alive_;
  writes_->edit(line.id, from, to, [this, alive, done](EditorWriteOutcome o) {
    if (!alive.expired()) record(o);
    if (done) done(o);
  });
}

void RulesFaceModel::addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
                             std::function<void(EditorWriteOutcome)> done) {
  std::weak_ptr<bool> alive = alive_;
  writes_->add(text, why, placement, scope_, [this, alive, done](EditorWriteOutcome o) {
    if (!alive.expired()) record(o);
    if (done) done(o);
  });
}

}  // namespace quorvan::editor
