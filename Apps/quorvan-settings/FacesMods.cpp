#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanEditorFaces/EditorModsModel.h"
#include "QuorvanWidgets/SymbolView.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::faces {

namespace R = widgets::Roles;
namespace M = EditorMods;

namespace {

Ink outcomeInk(const EditorRunOutcome& o) {
  switch (M::tone(o)) {
    case M::Tone::good: return Ink::secondary;
    case M::Tone::neutral: return Ink::tertiary;
    default: return Ink::primary;
  }
}

QColor outcomeColour(const EditorRunOutcome& o) {
  switch (M::tone(o)) {
    case M::Tone::needsYou: return R::hue(R::Hue::orange);
    case M::Tone::fault: return R::hue(R::Hue::red);
    default: return inkColour(outcomeInk(o));
  }
}

QWidget* runLog(const std::vector<EditorModRun>& runs, bool showMod, const std::function<void(const EditorModRun&)>& open,
                const std::string& none = std::string(M::Format::noRuns)) {
  auto* box = new QWidget();
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  if (runs.empty()) {
    v->addWidget(text(none, 13, Ink::tertiary));
    return box;
  }
  for (const auto& run : runs) {
    bool clickable = M::opens(run);
    auto* row = new QPushButton();
    row->setFlat(true);
    row->setObjectName(q("run:" + M::id(run)));
    row->setFixedHeight(26);
    row->setEnabled(true);
    row->setToolTip(clickable ? "Open this run's report" : q(std::string(M::Format::noReport)));
    // Named for the screen reader (and the end-to-end run) by its lane and start.
    if (clickable) {
      row->setAccessibleName(q("Open the run: " + M::lane(run) + ", " + M::Format::when(run.startedAt)));
    } else {
      row->setAccessibleName(q("The run: " + M::lane(run) + ", " + M::Format::when(run.startedAt) + ", " +
                               std::string(M::Format::noReport)));
    }
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* when = text(M::Format::when(run.startedAt), 13, Ink::secondary, QFont::Normal, true, false);
    when->setFixedWidth(108);
    h->addWidget(when);
    if (showMod) h->addWidget(text(M::lane(run), 13, Ink::primary, QFont::Normal, true, false));
    h->addWidget(text(run.trigger, 13, Ink::tertiary, QFont::Normal, true, false));
    h->addStretch(1);
    auto* outcome = text(M::words(run.outcome), 13, Ink::primary, M::wentWell(run.outcome) ? QFont::Normal : QFont::DemiBold,
                         false, false);
    QPalette pal = outcome->palette();
    pal.setColor(QPalette::WindowText, outcomeColour(run.outcome));
    outcome->setPalette(pal);
    outcome->setObjectName("outcome");
    h->addWidget(outcome);
    auto* turns = text(M::Format::turns(run.turns) + " turns", 12, Ink::tertiary, QFont::Normal, false, false);
    turns->setFixedWidth(74);
    turns->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(turns);
    auto* chevron = text(clickable ? "\u203A" : "", 9, Ink::tertiary, QFont::Bold, false, false);
    chevron->setFixedWidth(10);
    h->addWidget(chevron);
    if (clickable) QObject::connect(row, &QPushButton::clicked, row, [open, run] { open(run); });
    v->addWidget(row);
  }
  return box;
}

}  // namespace

ModsFaceView::ModsFaceView(EditorStore& store, QWidget* parent)
    : FacePage(store, parent), seenGeneration_(store.generation()), sheet_(store) {
  setObjectName("modsFace");
  sheet_.onChange([this] { drawSheet(); });
  store_.loadMods();
  redraw();
}

void ModsFaceView::open(const EditorModRun& run) {
  if (sheetWindow_) sheetWindow_->close();
  auto* sheet = new QDialog(this);
  sheet->setObjectName("reportSheet");
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setFixedSize(640, 520);
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* head = new QVBoxLayout();
  head->setContentsMargins(18, 18, 18, 18);
  head->setSpacing(4);
  head->addWidget(text(M::lane(run), 18, Ink::primary, QFont::DemiBold));
  std::string meta = M::Format::when(run.startedAt) + "   " + run.trigger + "   " + M::words(run.outcome) + "   " +
                     M::Format::duration(M::seconds(run)) + "   " + M::Format::turns(run.turns) + " turns";
  if (run.mutations) meta += "   \u2264" + std::to_string(*run.mutations) + " store changes in its window";
  auto* metaLabel = text(meta, 13, Ink::secondary);
  metaLabel->setObjectName("reportMeta");
  head->addWidget(metaLabel);
  v->addLayout(head);
  auto* body = new QPlainTextEdit(sheet);
  body->setObjectName("reportText");
  body->setAccessibleName("Run report");
  body->setReadOnly(true);
  body->setFont(R::font(15));
  v->addWidget(body, 1);
  auto* state = text("", 12, Ink::secondary);
  state->setObjectName("reportState");
  state->setContentsMargins(18, 8, 18, 0);
  v->addWidget(state);
  auto* foot = new QHBoxLayout();
  foot->setContentsMargins(14, 14, 14, 14);
  auto* note = text(std::string(RunSheetText::shownInPart), 12, Ink::secondary, QFont::Normal, false, false);
  note->setObjectName("reportShownInPart");
  foot->addWidget(note);
  if (run.outputPath) {
    auto* path = text(*run.outputPath, 12, Ink::tertiary, QFont::Normal, true, false);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    foot->addWidget(path, 1);
  }
  foot->addStretch(1);
  auto* done = new QPushButton("Done", sheet);
  done->setDefault(true);
  QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
  foot->addWidget(done);
  v->addLayout(foot);
  sheetWindow_ = sheet;
  sheetBody_ = body;
  sheetState_ = state;
  sheetNote_ = note;
  QObject::connect(sheet, &QDialog::finished, this, [this, sheet] {
    // Only the sheet still shown closes the run: one replaced by a newer sheet leaves it.
    if (sheetWindow_ == sheet) sheet_.close();
  });
  sheet_.open(run);  // draws the preview, and the report once it is read
  sheet->open();
}

void ModsFaceView::drawSheet() {
  if (!sheetWindow_ || !sheetBody_) return;
  const auto body = q(sheet_.body());
  // Set only when it changed: a second draw of the same words keeps the reader's place.
  if (sheetBody_->toPlainText() != body) sheetBody_->setPlainText(body);
  if (sheetState_) {
    const auto line = sheet_.stateLine();
    sheetState_->setText(q(line.value_or("")));
    sheetState_->setVisible(line.has_value());
  }
  if (sheetNote_) sheetNote_->setVisible(sheet_.shownInPart());
}

void ModsFaceView::redraw() {
  if (store_.generation() != seenGeneration_) {
    seenGeneration_ = store_.generation();
    store_.loadMods();
  }
  clearColumn();
  auto* col = column();
  col->setContentsMargins(35, 8, 35, 28);
  col->setSpacing(22);
  auto opener = [this](const EditorModRun& run) { open(run); };
  if (auto line = M::emptyLine(store_.modsBoard(), store_.modsLoaded(), store_.modsError())) {
    auto* l = text(*line, 15, Ink::tertiary);
    l->setObjectName("emptyLine");
    l->setMaximumWidth(620);
    l->setContentsMargins(0, 24, 0, 0);
    col->addWidget(l);
    col->addStretch(1);
    return;
  }
  const auto& board = *store_.modsBoard();
  for (const auto& mod : board.mods) {
    auto* card = new QFrame();
    card->setObjectName(q("mod:" + mod.slug));
    card->setMaximumWidth(720);
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; }")
                            .arg(card->objectName(), R::primary(0.035).name(QColor::HexArgb)));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(text(mod.slug, 18, Ink::primary, QFont::DemiBold, false, false));
    head->addWidget(text(mod.scope, 13, Ink::secondary, QFont::Normal, true, false));
    head->addWidget(text("rev " + std::to_string(mod.rev), 13, Ink::tertiary, QFont::Normal, true, false));
    head->addStretch(1);
    v->addLayout(head);
    if (!mod.hint.empty()) v->addWidget(text(mod.hint, 13, Ink::secondary));
    for (const auto& [path, rev] : M::filesWithRevs(mod)) {
      auto* f = new QHBoxLayout();
      f->setSpacing(8);
      // The icon set's page, not an emoji the desktop's fonts may not draw.
      auto* page = new widgets::SymbolView("doc.fill", 11, inkColour(Ink::tertiary));
      page->setObjectName("fileMark");
      f->addWidget(page, 0, Qt::AlignVCenter);
      f->addWidget(text(path, 14, Ink::primary, QFont::Normal, true, false));
      f->addWidget(text("rev " + std::to_string(rev), 12, Ink::tertiary, QFont::Normal, false, false));
      f->addStretch(1);
      v->addLayout(f);
    }
    for (const auto& b : mod.behaviors) {
      auto* bh = new QHBoxLayout();
      bh->setSpacing(8);
      bh->addWidget(text(b.name, 15, Ink::primary, QFont::Medium, false, false));
      bh->addWidget(text(b.trigger, 13, Ink::accent, QFont::Normal, true, false));
      if (b.laneState) bh->addWidget(text(*b.laneState, 12, Ink::accent, QFont::DemiBold, false, false));
      bh->addStretch(1);
      v->addLayout(bh);
      v->addWidget(text(M::powers(b), 12, Ink::tertiary));
    }
    if (auto line = M::sandboxLine(board, mod)) {
      auto* sandbox = text(*line, 13, Ink::secondary);
      sandbox->setObjectName("sandbox");
      v->addWidget(sandbox);
    }
    v->addWidget(runLog(M::runsOf(board, mod.slug), false, opener, M::noRunsLine(board, mod)));
    col->addWidget(card);
  }
  if (!board.rejected.empty()) {
    col->addWidget(text("Refused", 16, Ink::primary, QFont::DemiBold));
    for (const auto& r : board.rejected) {
      auto* h = new QHBoxLayout();
      h->setSpacing(8);
      auto* sign = symbol("exclamationmark.triangle.fill", 11, R::hue(R::Hue::orange));
      h->addWidget(sign);
      h->addWidget(text(M::label(r), 15, Ink::primary, QFont::Normal, true, false));
      h->addWidget(text(r.scope, 13, Ink::tertiary, QFont::Normal, true, false));
      h->addStretch(1);
      col->addLayout(h);
      auto* reason = text(r.reason, 13, Ink::secondary);
      reason->setContentsMargins(19, 0, 0, 0);
      col->addWidget(reason);
    }
  }
  if (auto line = M::environmentLine(board)) {
    auto* env = text(*line, 12, Ink::tertiary);
    env->setObjectName("runEnvironment");
    env->setMaximumWidth(720);
    col->addWidget(env);
  }
  auto orphans = M::orphanRuns(board);
  if (!orphans.empty()) {
    col->addWidget(text("Runs of mods no longer installed", 16, Ink::primary, QFont::DemiBold));
    col->addWidget(text("A receipt outlives the mod that earned it \u2014 these ran, and the ledger keeps them.",
                        13, Ink::tertiary));
    col->addWidget(runLog(orphans, true, opener));
  }
  col->addStretch(1);
}

}  // namespace quorvan::faces
