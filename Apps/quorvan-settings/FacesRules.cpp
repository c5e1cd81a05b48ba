#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::faces {

namespace R = widgets::Roles;

namespace {

// A rule's memory id as the user types it to an agent: the live store already answers
// "m:9", a rules card's line carries the bare number.
std::string memoryTag(const std::string& id) { return id.rfind("m:", 0) == 0 ? id : "m:" + id; }

// The mark of a placement choice is the button's icon, so its label stays the label.
void mark(QPushButton* choice, bool on) {
  auto dpr = choice->devicePixelRatioF();
  choice->setIcon(QIcon(widgets::SymbolIcons::pixmap(on ? "largecircle.fill.circle" : "circle", 12,
                                                     inkColour(on ? Ink::accent : Ink::tertiary), R::windowBackground(), dpr)));
  choice->setIconSize(QSize(12, 12));
}

// The placement choices are one group of which one is picked: they read to assistive
// technology as radio buttons, picked or not, rather than as check boxes.
class PlacementChoiceAccessible final : public QAccessibleWidget {
 public:
  explicit PlacementChoiceAccessible(QPushButton* b) : QAccessibleWidget(b, QAccessible::RadioButton) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? button()->text() : name;
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.checkable = true;
    st.checked = button()->isChecked();
    return st;
  }
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& action) override {
    if (action == pressAction()) {
      button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
};

// Registered for the button before anything asks for its interface, so this one is
// what assistive technology is given (the cache frees it with the button).
void markAsPlacementChoice(QPushButton* b) { QAccessible::registerAccessibleInterface(new PlacementChoiceAccessible(b)); }

}  // namespace

// ---- a rule row ----

RuleRowView::RuleRowView(EditorRuleLine line, bool editable, Commit commit, QWidget* parent)
    : QWidget(parent), line_(std::move(line)), editable_(editable), commit_(std::move(commit)) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(12);
  build();
}

void RuleRowView::build() {
  auto* h = static_cast<QHBoxLayout*>(layout());
  while (auto* item = h->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (!editing_) {
    auto* t = text(line_.text, 15);
    t->setObjectName("ruleText");
    h->addWidget(t, 1);
    if (line_.scope) h->addWidget(text(*line_.scope, 12, Ink::quaternary, QFont::Normal, true, false));
    if (!line_.id.empty()) {
      auto* tag = text(memoryTag(line_.id), 12, Ink::quaternary, QFont::Normal, true, false);
      tag->setObjectName("ruleId");
      h->addWidget(tag);
      if (editable_) {
        auto* pencil = plainButton("\u270E", 11, Ink::tertiary, this);
        pencil->setObjectName("pencil");
        QObject::connect(pencil, &QPushButton::clicked, this, [this] {
          draft_ = line_.text;
          editing_ = true;
          build();
        });
        h->addWidget(pencil);
      }
    }
    return;
  }
  auto* field = new QLineEdit(q(draft_), this);
  field->setObjectName("draft");
  field->setFont(R::font(15));
  field->setEnabled(!busy_);
  auto* saveButton = new QPushButton("Save", this);
  saveButton->setObjectName("save");
  saveButton->setEnabled(!busy_ && draft_ != line_.text);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setEnabled(!busy_);
  QObject::connect(field, &QLineEdit::textEdited, this, [this, saveButton](const QString& t) {
    draft_ = s(t);
    saveButton->setEnabled(!busy_ && draft_ != line_.text);
  });
  QObject::connect(field, &QLineEdit::returnPressed, this, [this] { save(); });
  QObject::connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] {
    editing_ = false;
    build();
  });
  h->addWidget(field, 1);
  h->addWidget(saveButton);
  h->addWidget(cancel);
}

void RuleRowView::save() {
  if (busy_ || draft_ == line_.text) {
    editing_ = false;
    build();
    return;
  }
  busy_ = true;
  build();
  std::weak_ptr<bool> alive = alive_;
  commit_(line_.text, draft_, [this, alive](EditorWriteOutcome o) {
    if (alive.expired()) return;
    busy_ = false;
    if (o.ok) editing_ = false;
    build();
  });
}

// ---- the composer ----

RuleComposerView::RuleComposerView(std::string scope, std::vector<std::string> known, Save save, QWidget* parent)
    : QDialog(parent), known_(std::move(known)), save_(std::move(save)) {
  setObjectName("ruleComposer");
  setWindowModality(Qt::WindowModal);
  setFixedWidth(520);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(22, 22, 22, 22);
  v->setSpacing(14);
  v->addWidget(text("New rule at " + scope, 15, Ink::primary, QFont::DemiBold));
  auto field = [&](const std::string& label, QPlainTextEdit*& edit, const char* name) {
    v->addWidget(text(label, 13, Ink::secondary));
    edit = new QPlainTextEdit(this);
    edit->setObjectName(name);
    edit->setFont(R::font(15));
    edit->setFixedHeight(56);
    // A rule and its why are one line each: Tab moves on to the next field, as in
    // every other form, instead of typing a tab into the text.
    edit->setTabChangesFocus(true);
    edit->setAccessibleName(q(label));
    v->addWidget(edit);
    QObject::connect(edit, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
  };
  field("The rule \u2014 one terse line", text_, "ruleField");
  field("Why \u2014 one line, required (fetchable, never injected)", why_, "whyField");
  v->addWidget(text("Where this rule is delivered", 13, Ink::secondary));
  auto choice = [&](const std::string& label, std::optional<EditorRulePlacement> placement) {
    // Made without a parent, so its interface is ours before it joins the sheet.
    auto* b = plainButton(label, 14, Ink::primary);
    b->setCheckable(true);
    markAsPlacementChoice(b);
    b->setObjectName(placement && placement->file ? "choice:" + q(*placement->file) : QStringLiteral("choice:inline"));
    v->addWidget(b, 0, Qt::AlignLeft);
    QObject::connect(b, &QPushButton::clicked, this, [this, placement] {
      pick_ = placement;
      refresh();
    });
    choices_.push_back({placement, b});
  };
  for (const auto& name : known_) choice(name, EditorPlacement::file(name));
  choice(std::string(RuleComposerRules::inlineLabel), EditorPlacement::inlinePlacement());
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  newChoice_ = plainButton("a new rules module:", 14, Ink::primary);
  newChoice_->setCheckable(true);
  markAsPlacementChoice(newChoice_);
  newChoice_->setObjectName("newModule");
  QObject::connect(newChoice_, &QPushButton::clicked, this, [this] {
    if (invented_.empty()) {
      pick_.reset();
    } else {
      pick_ = EditorPlacement::file(invented_);
    }
    refresh();
  });
  inventedField_ = new QLineEdit(this);
  inventedField_->setObjectName("inventedField");
  inventedField_->setPlaceholderText("one lowercase word");
  inventedField_->setFixedWidth(180);
  QObject::connect(inventedField_, &QLineEdit::textEdited, this, [this](const QString& t) {
    invented_ = s(t);
    pick_ = RuleComposerRules::afterInventedChange(pick_, known_, invented_);
    refresh();
  });
  row->addWidget(newChoice_);
  row->addWidget(inventedField_);
  row->addStretch(1);
  v->addLayout(row);
  refusal_ = text("", 13, Ink::secondary);
  refusal_->setObjectName("refusal");
  refusal_->hide();
  v->addWidget(refusal_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel", this);
  add_ = new QPushButton("Add rule", this);
  add_->setObjectName("addRule");
  add_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(add_, &QPushButton::clicked, this, [this] { commit(); });
  buttons->addWidget(cancel_);
  buttons->addWidget(add_);
  v->addLayout(buttons);
  refresh();
}

void RuleComposerView::refresh() {
  for (auto& [placement, button] : choices_) {
    bool on = pick_ && placement && *pick_ == *placement;
    button->setChecked(on);
    mark(button, on);
  }
  bool newOn = pick_ && pick_->file &&
               std::find(known_.begin(), known_.end(), *pick_->file) == known_.end();
  newChoice_->setChecked(newOn);
  mark(newChoice_, newOn);
  bool can = RuleComposerRules::canSave(s(text_->toPlainText()), s(why_->toPlainText()), pick_);
  add_->setEnabled(!busy_ && can);
  cancel_->setEnabled(!busy_);
}

void RuleComposerView::commit() {
  if (!pick_ || !RuleComposerRules::canSave(s(text_->toPlainText()), s(why_->toPlainText()), pick_)) return;
  busy_ = true;
  refresh();
  std::weak_ptr<bool> alive = alive_;
  save_(s(text_->toPlainText()), s(why_->toPlainText()), *pick_, [this, alive](EditorWriteOutcome o) {
    if (alive.expired()) return;
    busy_ = false;
    if (o.ok) {
      accept();
      return;
    }
    refusal_->setText(q(o.words));
    refusal_->show();
    refresh();
  });
}

// ---- the face ----

RulesFaceView::RulesFaceView(EditorStore& store, std::string scope, std::string term, QWidget* parent)
    : FacePage(store, parent) {
  setObjectName("rulesFace");
  model_ = std::make_unique<RulesFaceModel>(store, std::move(scope), std::move(term));
  model_->onChange([this] { scheduleRedraw(); });
  model_->refresh();
  redraw();
}

void RulesFaceView::compose() {
  if (composer_) return;
  composer_ = new RuleComposerView(
      model_->scope(), model_->pickable(),
      [this](const std::string& t, const std::string& why, const EditorRulePlacement& p,
             std::function<void(EditorWriteOutcome)> done) { model_->addRule(t, why, p, std::move(done)); },
      this);
  QObject::connect(composer_, &QDialog::finished, this, [this] {
    composer_->deleteLater();
    composer_ = nullptr;
  });
  composer_->open();
}

RuleRowView* RulesFaceView::row(const EditorRuleLine& line, std::map<std::string, RuleRowView*>& used) {
  std::string key = line.id + "|" + line.text + "|" + line.scope.value_or("");
  while (used.count(key)) key += "'";
  auto it = rows_.find(key);
  RuleRowView* view = nullptr;
  if (it != rows_.end()) {
    view = it->second;
    rows_.erase(it);
  } else {
    view = new RuleRowView(line, true, [this, line](const std::string& from, const std::string& to,
                                                    std::function<void(EditorWriteOutcome)> done) {
      model_->editLine(line, from, to, std::move(done));
    });
  }
  used[key] = view;
  return view;
}

void RulesFaceView::redraw() {
  model_->refresh();
  for (auto& [key, view] : rows_) {
    (void)key;
    view->setParent(nullptr);
  }
  clearColumn();
  std::map<std::string, RuleRowView*> used;
  auto* col = column();
  col->setSpacing(22);
  const auto& m = *model_;
  if (m.lastWrite()) col->addWidget(strip(m.lastWrite()->words, !m.lastWrite()->ok));
  auto finish = [&] {
    for (auto& [key, view] : rows_) {
      (void)key;
      delete view;
    }
    rows_ = std::move(used);
    col->addStretch(1);
  };
  if (!m.picture()) {
    if (m.loading()) col->addWidget(text("Reading your rules\u2026", 15, Ink::tertiary));
    finish();
    return;
  }
  const auto& p = *m.picture();
  auto panel = [&](const char* name) {
    auto* w = new QWidget();
    w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    col->addWidget(w);
    return v;
  };
  if (p.gap) {
    auto* g = text(p.gap->words(), 15, Ink::secondary);
    g->setObjectName("gap");
    col->addWidget(g);
  }
  if (p.card && p.card->warning) col->addWidget(strip(*p.card->warning, true));
  if (p.card) {
    auto* v = panel("inlineTier");
    auto* head = new QHBoxLayout();
    head->setSpacing(14);
    head->addWidget(text("Rules riding every prompt", 15, Ink::primary, QFont::DemiBold, false, false));
    auto* cost = text(RulesFaceRules::costLine(EditorRulesCost::inlineTier(*p.card)), 13, Ink::tertiary, QFont::Normal, false, false);
    cost->setObjectName("costLine");
    head->addWidget(cost);
    head->addStretch(1);
    v->addLayout(head);
    for (const auto& line : p.card->inlineLines) v->addWidget(row(line, used));
    v->addWidget(text(RulesFaceRules::wholeCardNote(*p.card), 13, Ink::quaternary));
  }
  if (p.stack) {
    auto* v = panel("stack");
    v->addWidget(text("The stack a session receives at " + p.stack->path, 15, Ink::primary, QFont::DemiBold));
    if (p.stack->levels.empty()) v->addWidget(text("No rules are in force here.", 15, Ink::tertiary));
    for (std::size_t i = 0; i < p.stack->levels.size(); ++i) {
      const auto& level = p.stack->levels[i];
      auto* block = new QVBoxLayout();
      block->setSpacing(5);
      block->setContentsMargins(static_cast<int>(12 * i), 0, 0, 0);
      auto* head = new QHBoxLayout();
      head->setSpacing(8);
      head->addWidget(text(level.path, 13, Ink::secondary, QFont::Normal, true, false));
      head->addWidget(text(RulesFaceRules::stackLabel(i, p.stack->levels.size()), 12, Ink::quaternary, QFont::Normal,
                           false, false));
      head->addStretch(1);
      block->addLayout(head);
      for (const auto& r : level.rules) block->addWidget(text(r.text, 15, Ink::secondary));
      v->addLayout(block);
    }
    if (p.stack->overflow >= 1) v->addWidget(text(RulesFaceRules::overflowNote(p.stack->overflow), 13, Ink::tertiary));
  }
  if (p.card && !p.card->files.empty()) {
    auto* v = panel("modules");
    v->addWidget(text("Rules modules on this scope chain", 15, Ink::primary, QFont::DemiBold));
    v->addWidget(text(RulesFaceRules::modulesExplanation(*p.card), 13, Ink::quaternary));
    for (const auto& f : p.card->files) {
      auto* row = new QHBoxLayout();
      row->setSpacing(12);
      auto* name = text(f.name, 15, Ink::primary, QFont::Normal, false, false);
      name->setFixedWidth(120);
      auto* sc = text(f.scope, 12, Ink::tertiary, QFont::Normal, true, false);
      sc->setFixedWidth(96);
      row->addWidget(name);
      row->addWidget(sc);
      row->addWidget(text(f.trigger, 13, Ink::secondary, QFont::Normal, false, false), 1);
      if (f.ruleCount) row->addWidget(text(std::to_string(*f.ruleCount), 12, Ink::tertiary));
      row->addWidget(text("rev " + std::to_string(f.rev), 12, Ink::quaternary));
      v->addLayout(row);
    }
  }
  {
    auto* v = panel("filed");
    auto* head = new QHBoxLayout();
    head->setSpacing(14);
    head->addWidget(text(RulesFaceRules::filedTitle(m.scope()), 15, Ink::primary, QFont::DemiBold, false, false));
    head->addStretch(1);
    auto* add = plainButton("+ New rule", 13, Ink::accent);
    add->setObjectName("newRule");
    QObject::connect(add, &QPushButton::clicked, this, [this] { compose(); });
    head->addWidget(add);
    v->addLayout(head);
    if (auto note = RulesFaceRules::filedNote(p.filed, m.scope(), m.term())) {
      auto* n = text(*note, 15, Ink::tertiary);
      n->setObjectName("filedNote");
      v->addWidget(n);
    }
    for (const auto& g : p.filed) {
      std::vector<EditorRuleLine> shown;
      for (const auto& r : g.rules)
        if (RulesFaceRules::matches(r, m.term())) shown.push_back(r);
      if (shown.empty()) continue;
      auto* gh = new QHBoxLayout();
      gh->setSpacing(8);
      auto* name = text(g.name, 11, Ink::secondary, QFont::Normal, false, false);
      QFont f = name->font();
      f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
      name->setFont(f);
      gh->addWidget(name);
      gh->addWidget(text(RulesFaceRules::tierNote(g.tier), 12, Ink::quaternary, QFont::Normal, false, false));
      gh->addStretch(1);
      v->addLayout(gh);
      for (const auto& r : shown) v->addWidget(row(r, used));
    }
  }
  finish();
}

}  // namespace quorvan::faces
