#include "SettingsViews.h"

#include "DaemonBanner.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTransform>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "BrandArt.h"
#include "QuorvanWidgets/Marks.h"
#include "QuorvanWidgets/Masthead.h"
#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/Theme.h"
#include "QuorvanWidgets/TypeScale.h"
#include "QuorvanSettingsApp/DaemonPulse.h"
#include "QuorvanWire/SelfNames.h"

namespace quorvan::settings {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* title(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPointSizeF(15 * 0.75);
  f.setBold(true);
  l->setFont(f);
  l->setWordWrap(true);
  return l;
}

QLabel* detail(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

// A refusal or error: the daemon's words, verbatim, with a warning sign.
QLabel* warning(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QStringLiteral("color: #d9730d;"));
  l->hide();
  return l;
}

void showWarning(QLabel* label, const std::optional<std::string>& text) {
  label->setVisible(text.has_value());
  label->setText(text ? QStringLiteral("\u26A0 ") + q(*text) : QString());
}

// Paths in a row's text may break after each "/", so a long one wraps inside the pane
// instead of widening it (a label breaks only at spaces, or at a zero-width one).
QString breakable(QString text) {
  text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  return text;
}

QColor colour(const Rgb& c, double alpha = 1.0) {
  QColor out = QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
  out.setAlphaF(static_cast<float>(alpha));
  return out;
}

// A pane's masthead in its pane's colour, running to the colour at 70 % at the bottom.
QWidget* masthead(Pane pane, const QString& heading, const QString& sub, QWidget* parent) {
  const auto& look = Panes::look(pane);
  return new widgets::Masthead(look.symbol, colour(look.top), colour(look.bottom, 0.7), heading, sub, parent);
}

QWidget* scrolled(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

// A row rebuilt away: out of the tree at once (so no lookup finds it), deleted once the
// click that may have caused the rebuild has returned.
void retire(QWidget* w) {
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

std::string plural(std::int64_t n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

// ---- the delete question ------------------------------------------------------------------

QDialog* DeleteQuestion::make(QWidget* parent, const std::string& heading, const std::string& message,
                              std::function<void()> onDelete, std::function<void()> onCancel) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("deleteQuestion");
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFixedWidth(300);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(12);
  auto* t = title(q(heading), dialog);
  t->setAlignment(Qt::AlignCenter);
  layout->addWidget(t);
  auto* m = new QLabel(q(message), dialog);
  m->setObjectName("message");
  m->setWordWrap(true);
  m->setAlignment(Qt::AlignCenter);
  layout->addWidget(m);
  auto* del = new QPushButton(QStringLiteral("Delete screenshots"), dialog);
  del->setObjectName("delete");
  del->setAutoDefault(false);
  del->setStyleSheet(QStringLiteral("QPushButton { background: #d93025; color: white; padding: 6px; border-radius: 6px; }"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  cancel->setObjectName("cancel");
  cancel->setDefault(true);
  layout->addWidget(del);
  layout->addWidget(cancel);
  // Exactly one answer per showing: Delete, or Cancel however the dialog went away.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(del, &QPushButton::clicked, dialog, [dialog, answered, onDelete] {
    *answered = true;
    dialog->accept();
    onDelete();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
  QObject::connect(dialog, &QDialog::rejected, dialog, [answered, onCancel] {
    if (*answered) return;
    *answered = true;
    onCancel();
  });
  return dialog;
}

// ---- the holds the user chose ---------------------------------------------------------------

HoldsLines::HoldsLines(QWidget* parent, QVBoxLayout* layout) {
  pause_ = new QLabel(parent);
  pause_->setObjectName("pauseState");
  pause_->setWordWrap(true);
  pause_->setTextFormat(Qt::PlainText);
  pause_->setFont(widgets::TypeScale::sized(14, QFont::DemiBold));
  pause_->hide();
  layout->addWidget(pause_);
  keptOut_ = detail(QString(), parent);
  keptOut_->setObjectName("keptOutToday");
  keptOut_->setTextFormat(Qt::PlainText);
  keptOut_->hide();
  layout->addWidget(keptOut_);
}

void HoldsLines::show(const HoldsShown& holds) {
  pause_->setVisible(holds.pause.has_value());
  pause_->setText(holds.pause ? q(*holds.pause) : QString());
  pause_->setAccessibleName(pause_->text());
  QString kept;
  for (const auto& line : holds.keptOut) kept += (kept.isEmpty() ? QString() : QStringLiteral("\n")) + q(line);
  keptOut_->setVisible(!kept.isEmpty());
  keptOut_->setText(kept);
}

// ---- the General pane ---------------------------------------------------------------------

std::string PrivacyPaneView::frameKeepProgress(std::int64_t days, std::optional<std::int64_t> bytes) {
  std::string out = "Deleting\u2026 " + plural(days, "day") + " left";
  if (bytes) out += ", " + storageLabel(*bytes);
  return out;
}

std::string PrivacyPaneView::frameKeepNotCleared(std::int64_t days) { return plural(days, "day") + " could not be cleared"; }

std::string PrivacyPaneView::frameKeepConfirmBody(std::optional<std::int64_t> screenshots,
                                                  std::optional<std::int64_t> bytes, bool meetingsKept) {
  std::string tail = "Screen OCR will remain.";
  if (meetingsKept) tail += " Meeting recordings are kept.";
  if (!screenshots) return "This deletes all your screenshots from your recorded moments. " + tail;
  std::string out = "This deletes all " + plural(*screenshots, "screenshot") + " ";
  out += bytes ? "(about " + storageLabel(*bytes) + ")" : std::string("(working out the size\u2026)");
  return out + " from your recorded moments. " + tail;
}

std::string PrivacyPaneView::reelKeepConfirmBody(const std::optional<wire::ReelStats>& stats) {
  if (!stats) return "This will delete screenshots from your meetings.";
  return "This will delete screenshots from " + plural(stats->meetings, "meeting") + " (about " +
         storageLabel(stats->bytes) + ").";
}

bool PrivacyPaneView::selfNamesChanged(const std::string& text, const std::string& held) {
  const auto names = wire::SelfNames::tidy({text});
  if (names.empty()) return false;
  return wire::SelfNames::joined(names) != held;
}

PrivacyPaneView::PrivacyPaneView(PrivacyModel& model) : model_(model) {
  auto* content = new QWidget;
  content->setObjectName("privacyPane");
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(14);
  layout->addWidget(masthead(Pane::privacy, QStringLiteral("Your recordings stay on this computer. We never see them."),
                             QStringLiteral("Captured on-device, encrypted, and never uploaded. The local AI reads them so "
                                            "your assistant has context."),
                             content));
  error_ = warning(content, "paneError");
  layout->addWidget(error_);
  // The user's pause, as Recording Control says it: this pane is where the window opens.
  holds_ = std::make_unique<HoldsLines>(content, layout);

  // Names.
  layout->addWidget(title(QStringLiteral("Your name in meeting apps"), content));
  layout->addWidget(detail(QStringLiteral("Quorvan uses the name shown on screen to tell which speaker is you. Add the exact "
                                          "name each meeting app shows for you, separated by commas. Include every "
                                          "version you use."),
                           content));
  auto* namesRow = new QHBoxLayout;
  names_ = new QLineEdit(content);
  names_->setObjectName("selfNames");
  names_->setPlaceholderText(QStringLiteral("As your meeting apps show them"));
  names_->setAccessibleName(QStringLiteral("Your name in meeting apps"));
  save_ = new QPushButton(QStringLiteral("Save"), content);
  save_->setObjectName("saveSelfNames");
  save_->setAccessibleName(QStringLiteral("Save your names"));
  save_->setEnabled(false);
  namesRow->addWidget(names_, 1);
  namesRow->addWidget(save_);
  layout->addLayout(namesRow);
  namesRefusal_ = warning(content, "selfNamesRefusal");
  layout->addWidget(namesRefusal_);
  QObject::connect(names_, &QLineEdit::textChanged, content, [this](const QString& text) {
    save_->setEnabled(selfNamesChanged(text.toStdString(), heldNames_));
  });
  QObject::connect(names_, &QLineEdit::returnPressed, content, [this] { commitSelfNames(); });
  QObject::connect(save_, &QPushButton::clicked, content, [this] { commitSelfNames(); });

  // Storage.
  layout->addWidget(title(QStringLiteral("Manage how much data is saved to your computer"), content));
  layout->addWidget(detail(QStringLiteral("Quorvan keeps text for every screen moment. Additionally, you can keep screenshots "
                                          "of moments. This is useful if you want your AI to \"see\" your mockups, "
                                          "software etc."),
                           content));
  auto* table = new QGridLayout;
  table->setHorizontalSpacing(18);
  const QStringList heads{QString(), QStringLiteral("Avg. rate"), QStringLiteral("Avg. month"), QStringLiteral("Used"),
                          QStringLiteral("Save?")};
  for (int c = 0; c < heads.size(); ++c) {
    auto* h = detail(heads[c], content);
    h->setAlignment(c == 0 ? Qt::AlignLeft : Qt::AlignRight);
    table->addWidget(h, 0, c);
  }
  struct Row {
    const char* label;
    const char* rate;
    const char* month;
  };
  const Row rows[] = {{"Screen text and search", "12 MB/day", "370 MB"},
                      {"Meeting transcripts", "1.3 MB/hour", "30 MB"},
                      {"Meeting screenshots", "120 MB/hour", "2.6 GB"},
                      {"All day screenshots", "160 MB/day", "4.9 GB"}};
  for (int r = 0; r < 4; ++r) {
    table->addWidget(new QLabel(QString::fromUtf8(rows[r].label), content), r + 1, 0);
    auto* rate = new QLabel(QString::fromUtf8(rows[r].rate), content);
    auto* month = new QLabel(QString::fromUtf8(rows[r].month), content);
    auto* used = new QLabel(content);
    used->setObjectName(QStringLiteral("used%1").arg(r));
    for (auto* l : {rate, month, used}) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->addWidget(rate, r + 1, 1);
    table->addWidget(month, r + 1, 2);
    table->addWidget(used, r + 1, 3);
    used_.push_back(used);
    estimates_.emplace_back(rate, month);
    if (r < 2) {
      auto* yes = detail(QStringLiteral("Yes"), content);
      yes->setAlignment(Qt::AlignRight);
      table->addWidget(yes, r + 1, 4);
    } else {
      auto* box = new QCheckBox(content);
      box->setObjectName(r == 2 ? "reelKeep" : "frameKeep");
      box->setAccessibleName(QString::fromUtf8(rows[r].label));
      table->addWidget(box, r + 1, 4, Qt::AlignRight);
      (r == 2 ? reelSwitch_ : frameSwitch_) = box;
    }
  }
  layout->addLayout(table);
  // A switch only reports the wish; the model reads the daemon's state back.
  QObject::connect(reelSwitch_, &QCheckBox::toggled, content, [this](bool on) {
    if (!rendering_) model_.toggleReelKeep(on);
  });
  QObject::connect(frameSwitch_, &QCheckBox::toggled, content, [this](bool on) {
    if (!rendering_) model_.toggleFrameKeep(on);
  });
  purge_ = detail(QString(), content);
  purge_->setObjectName("purgeLine");
  purge_->hide();
  layout->addWidget(purge_);
  frameRefusal_ = warning(content, "frameKeepRefusal");
  reelRefusal_ = warning(content, "reelKeepRefusal");
  layout->addWidget(frameRefusal_);
  layout->addWidget(reelRefusal_);

  // The diagnostic log, shown only while Alt is held.
  diagnostic_ = new QWidget(content);
  diagnostic_->setObjectName("diagnosticSection");
  auto* diag = new QVBoxLayout(diagnostic_);
  diagnosticSwitch_ = new QCheckBox(QStringLiteral("Keep a diagnostic log"), diagnostic_);
  diagnosticSwitch_->setObjectName("diagnosticLogging");
  diag->addWidget(diagnosticSwitch_);
  diagnosticRefusal_ = warning(diagnostic_, "diagnosticLoggingRefusal");
  diag->addWidget(diagnosticRefusal_);
  diagnostic_->hide();
  layout->addWidget(diagnostic_);
  QObject::connect(diagnosticSwitch_, &QCheckBox::toggled, content, [this](bool on) {
    if (!rendering_) model_.toggleDiagnosticLogging(on);
  });
  // Remove Quorvan, where one is offered (offerRemoval).
  removalSection_ = new QWidget(content);
  removalSection_->setObjectName("removalSection");
  removalSection_->hide();
  layout->addWidget(removalSection_);
  layout->addStretch(1);
  auto* footer = detail(QStringLiteral("Private on this computer. Fully encrypted."), content);
  layout->addWidget(footer);
  root_ = scrolled(content);
  root_->setObjectName("privacyPaneArea");
  render();
}

// ---- Remove Quorvan --------------------------------------------------------------------

namespace {

QLabel* listLabel(const std::vector<std::string>& lines, QWidget* parent, const char* name) {
  QString text;
  for (const auto& l : lines) text += QStringLiteral("\u2022 ") + q(l) + QStringLiteral("\n");
  text.chop(1);
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAccessibleName(text);
  return label;
}

}  // namespace

void PrivacyPaneView::offerRemoval(RemovalModel& model) {
  removal_ = &model;
  auto* box = new QVBoxLayout(removalSection_);
  box->setContentsMargins(0, 12, 0, 0);
  box->addWidget(title(q(std::string(RemovalWords::sectionTitle)), removalSection_));
  box->addWidget(detail(q(std::string(RemovalWords::sectionDetail)), removalSection_));
  auto* row = new QHBoxLayout;
  auto* button = new QPushButton(q(std::string(RemovalWords::button)), removalSection_);
  button->setObjectName("removeQuorvan");
  button->setAccessibleName(q(std::string(RemovalWords::button)));
  row->addWidget(button);
  row->addStretch(1);
  box->addLayout(row);
  removalSection_->show();
  QObject::connect(button, &QPushButton::clicked, removalSection_, [this] { removal_->ask(); });
  model.onChange([this] { renderRemoval(); });
}

void PrivacyPaneView::renderRemoval() {
  using Phase = RemovalModel::Phase;
  const Phase phase = removal_->phase();
  if (phase == Phase::idle || phase == Phase::reading) {
    if (removalDialog_ && phase == Phase::idle) {
      removalDialog_->deleteLater();
      removalDialog_ = nullptr;
    }
    return;
  }
  if (phase == Phase::asking) {
    if (removalDialog_) removalDialog_->deleteLater();
    auto* dialog = new QDialog(root_->window());
    removalDialog_ = dialog;
    dialog->setObjectName("removalQuestion");
    dialog->setWindowTitle(q(std::string(RemovalWords::questionTitle)));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(520);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addWidget(title(q(std::string(RemovalWords::questionTitle)), dialog));
    const auto& plan = removal_->plan();
    layout->addWidget(detail(q(std::string(RemovalWords::goesHead)), dialog));
    layout->addWidget(listLabel(plan.goes, dialog, "removalGoes"));
    auto* memory = new QCheckBox(q(std::string(RemovalWords::memoryTick)), dialog);
    memory->setObjectName("removeMemory");
    memory->setAccessibleName(q(std::string(RemovalWords::memoryTick)));
    layout->addWidget(memory);
    layout->addWidget(listLabel(plan.memoryGoes, dialog, "removalMemory"));
    QCheckBox* others = nullptr;
    if (!plan.othersInAgentsFolder.empty()) {
      others = new QCheckBox(q(std::string(RemovalWords::othersTick)), dialog);
      others->setObjectName("removeOthers");
      others->setAccessibleName(q(std::string(RemovalWords::othersTick)));
      layout->addWidget(others);
      layout->addWidget(listLabel(plan.othersInAgentsFolder, dialog, "removalOthers"));
    }
    if (!plan.cannot.empty()) {
      layout->addWidget(detail(q(std::string(RemovalWords::cannotHead)), dialog));
      layout->addWidget(listLabel(plan.cannot, dialog, "removalCannot"));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keep = new QPushButton(q(std::string(RemovalWords::keep)), dialog);
    keep->setObjectName("keepQuorvan");
    keep->setDefault(true);
    auto* go = new QPushButton(q(std::string(RemovalWords::proceed)), dialog);
    go->setObjectName("confirmRemoval");
    go->setAutoDefault(false);
    go->setStyleSheet(QStringLiteral("QPushButton { background: #d93025; color: white; padding: 6px 12px; border-radius: 6px; }"));
    buttons->addWidget(keep);
    buttons->addWidget(go);
    layout->addLayout(buttons);
    // Keep is the answer however the question goes away, unless Remove was pressed.
    QObject::connect(go, &QPushButton::clicked, dialog, [this, memory, others] {
      removal_->remove(memory->isChecked(), others && others->isChecked());
    });
    QObject::connect(keep, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { removal_->keep(); });
    dialog->show();
    return;
  }
  if (!removalDialog_) return;
  auto* dialog = removalDialog_;
  // The question becomes the progress, then the answer, in the same window.
  if (auto* old = dialog->layout()) {
    // Hidden at once, deleted once the event that got here is done with them.
    const auto drop = [](QWidget* w) {
      w->hide();
      w->deleteLater();
    };
    while (auto* item = old->takeAt(0)) {
      if (auto* w = item->widget()) drop(w);
      if (auto* l = item->layout()) {
        while (auto* inner = l->takeAt(0)) {
          if (auto* w = inner->widget()) drop(w);
          delete inner;
        }
      }
      delete item;
    }
    delete old;
  }
  QObject::disconnect(dialog, &QDialog::rejected, nullptr, nullptr);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(10);
  if (phase == Phase::removing) {
    dialog->setWindowTitle(q(std::string(RemovalWords::removing)));
    layout->addWidget(title(q(std::string(RemovalWords::removing)), dialog));
    // Nothing to answer while it runs: Escape and the close button do nothing.
    QObject::connect(dialog, &QDialog::rejected, dialog, [dialog] { dialog->show(); });
    return;
  }
  const auto& report = *removal_->report();
  const std::string heading(report.notRemoved.empty() ? RemovalWords::doneTitle : RemovalWords::partlyTitle);
  dialog->setObjectName("removalDone");
  dialog->setWindowTitle(q(heading));
  layout->addWidget(title(q(heading), dialog));
  if (!report.notRemoved.empty()) {
    layout->addWidget(detail(q(std::string(RemovalWords::notRemovedHead)), dialog));
    layout->addWidget(listLabel(report.notRemoved, dialog, "removalNotRemoved"));
  }
  if (!report.kept.empty()) {
    layout->addWidget(detail(q(std::string(RemovalWords::notOursHead)), dialog));
    layout->addWidget(listLabel(report.kept, dialog, "removalKept"));
  }
  // The window behind the answer stops waiting for a daemon that is gone.
  DaemonBanner::retireAll(root_->window(), q(std::string(RemovalWords::windowAfter)));
  layout->addWidget(detail(q(std::string(RemovalWords::removedHead)), dialog));
  auto* removed = listLabel(report.removed, dialog, "removalRemoved");
  removed->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidget(removed);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(200);
  layout->addWidget(scroll);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(q(std::string(RemovalWords::close)), dialog);
  close->setObjectName("closeRemoval");
  close->setDefault(true);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // Nothing of Quorvan is left to show: closing the answer ends this app too.
  QObject::connect(close, &QPushButton::clicked, dialog, [] { QApplication::quit(); });
  QObject::connect(dialog, &QDialog::rejected, dialog, [] { QApplication::quit(); });
}

void PrivacyPaneView::commitSelfNames() {
  const std::string text = names_->text().toStdString();
  if (!selfNamesChanged(text, heldNames_)) return;
  model_.saveSelfNames(text);
}

void PrivacyPaneView::setAltHeld(bool held) {
  if (altHeld_ == held) return;
  altHeld_ = held;
  render();
}

void PrivacyPaneView::shown() { model_.paneOpened(); }

void PrivacyPaneView::hidden() { model_.stopPolling(); }

void PrivacyPaneView::render() {
  rendering_ = true;
  const auto& s = model_.state();
  holds_->show(s.holds);
  showWarning(error_, s.load == PaneLoad::error
                          ? std::optional<std::string>(loadFailureLine(s.loadError))
                          : std::nullopt);
  if (s.selfNames != heldNames_) {
    // Held names changed (a save, or elsewhere): the field follows them.
    heldNames_ = s.selfNames;
    names_->setText(q(heldNames_));
  }
  save_->setEnabled(selfNamesChanged(names_->text().toStdString(), heldNames_));
  showWarning(namesRefusal_, s.selfNamesRefusal);
  const bool kept[] = {true, true, s.reelKeep, s.frameKeep};
  for (int r = 0; r < 4; ++r) {
    const auto role = kept[r] ? QPalette::WindowText : QPalette::PlaceholderText;
    estimates_[r].first->setForegroundRole(role);
    estimates_[r].second->setForegroundRole(role);
    std::string used;
    if (s.diskUsed) {
      switch (r) {
        case 0: used = storageLabel(s.diskUsed->text); break;
        case 1: used = storageLabel(s.diskUsed->transcripts); break;
        case 2: used = storageLabel(s.diskUsed->reel); break;
        default: used = s.diskUsed->frames ? storageLabel(*s.diskUsed->frames) : std::string(); break;
      }
    }
    used_[r]->setText(q(used));
  }
  reelSwitch_->setChecked(s.reelKeep);
  frameSwitch_->setChecked(s.frameKeep);
  std::optional<std::string> purge;
  if (!s.frameKeep && s.frameStats && s.frameStats->purge && s.frameStats->purge->daysRemaining >= 1) {
    const auto& p = *s.frameStats->purge;
    purge = p.daysToClear() < 1 ? frameKeepNotCleared(p.daysRemaining) : frameKeepProgress(p.daysRemaining, p.bytesRemaining);
  }
  purge_->setVisible(purge.has_value());
  purge_->setText(purge ? q(*purge) : QString());
  showWarning(frameRefusal_, s.frameKeepRefusal);
  showWarning(reelRefusal_, s.reelKeepRefusal);
  diagnosticSwitch_->setChecked(s.diagnosticLogging);
  showWarning(diagnosticRefusal_, s.diagnosticLoggingRefusal);
  diagnostic_->setVisible(altHeld_);
  rendering_ = false;
  syncConfirmations();
}

void PrivacyPaneView::syncConfirmations() {
  const auto& s = model_.state();
  const auto frameBody = frameKeepConfirmBody(s.frameStats ? std::optional(s.frameStats->screenshots) : std::nullopt,
                                              s.frameStats ? s.frameStats->bytes : std::nullopt, s.reelKeep);
  if (s.confirmingFrameKeepOff && !frameQuestion_) {
    frameQuestion_ = DeleteQuestion::make(
        root_, "Turn off screenshots?", frameBody, [this] { model_.confirmFrameKeepOff(); },
        [this] { model_.cancelFrameKeepOff(); });
    frameQuestion_->setObjectName("frameQuestion");
    frameQuestion_->open();
  } else if (!s.confirmingFrameKeepOff && frameQuestion_) {
    auto* d = frameQuestion_;
    frameQuestion_ = nullptr;
    d->hide();
    d->deleteLater();
  } else if (frameQuestion_) {
    // Fresh figures while the question is open: "(working out the size…)" turns into the size.
    if (auto* m = frameQuestion_->findChild<QLabel*>("message")) m->setText(q(frameBody));
  }
  if (s.confirmingReelKeepOff && !reelQuestion_) {
    reelQuestion_ = DeleteQuestion::make(
        root_, "Turn off meeting screenshots?", reelKeepConfirmBody(s.reelStats),
        [this] { model_.confirmReelKeepOff(); }, [this] { model_.cancelReelKeepOff(); });
    reelQuestion_->setObjectName("reelQuestion");
    reelQuestion_->open();
  } else if (!s.confirmingReelKeepOff && reelQuestion_) {
    auto* d = reelQuestion_;
    reelQuestion_ = nullptr;
    d->hide();
    d->deleteLater();
  }
}

// ---- the Recording Control pane -----------------------------------------------------------

namespace {

// A tier's heading: a 36-point tile with the tier's glyph (the two eyes are painted, any
// other name is a symbol), then the title over its explanation. The designs put white
// glyphs on a faint white tile over a dark form; on a light palette the tile is slate so
// the white glyph stays legible.
QWidget* tierHead(const std::string& glyph, const QString& heading, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tier:%1").arg(q(glyph)));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(12);
  const bool dark = widgets::Theme::shared().isDark();
  const QColor top = dark ? QColor::fromRgbF(1, 1, 1, 0.36f) : QColor::fromRgbF(0.47f, 0.52f, 0.60f);
  const QColor bottom = dark ? QColor::fromRgbF(1, 1, 1, 0.22f) : QColor::fromRgbF(0.36f, 0.40f, 0.47f);
  QWidget* tile = nullptr;
  if (glyph == "eye.dashed" || glyph == "eye.solid") {
    tile = new widgets::EyeView(glyph == "eye.dashed", 36, top, bottom, row);
  } else {
    widgets::Marks::Tile t;
    t.side = 36;
    t.radius = 9;
    t.top = top;
    t.bottom = bottom;
    t.symbol = glyph;
    t.glyph = widgets::TypeScale::heroGlyph(glyph);
    tile = new widgets::TileView(t, row);
  }
  tile->setObjectName("tierGlyph");
  h->addWidget(tile, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* t = new QLabel(heading, row);
  t->setFont(widgets::TypeScale::sized(15, QFont::DemiBold));
  t->setWordWrap(true);
  column->addWidget(t);
  auto* d = detail(text, row);
  d->setFont(widgets::TypeScale::font(widgets::TypeScale::Role::detail));
  column->addWidget(d);
  h->addLayout(column, 1);
  return row;
}

// The 20-point placeholder of a rule's icon: blue with a globe for a site, grey with an
// app symbol for an app.
QWidget* placeholderTile(bool site, QWidget* parent) {
  widgets::Marks::Tile t;
  t.side = 20;
  t.radius = 5;
  t.top = t.bottom = colour(site ? Palette::systemBlue : Palette::systemGray);
  t.symbol = site ? "globe" : "app.fill";
  t.glyph = 14;
  auto* tile = new widgets::TileView(t, parent);
  tile->setObjectName(site ? "siteTile" : "appTile");
  return tile;
}

// The line, "EXCEPT", line row between the default and the tiers.
QWidget* exceptDivider(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("exceptDivider");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  QColor line = row->palette().color(QPalette::PlaceholderText);
  line.setAlphaF(0.3f);
  auto rule = [&] {
    auto* r = new QFrame(row);
    r->setFixedHeight(1);
    r->setStyleSheet(QStringLiteral("background: %1;").arg(line.name(QColor::HexArgb)));
    return r;
  };
  auto* word = new QLabel(QStringLiteral("EXCEPT"), row);
  QFont f = widgets::TypeScale::sized(12, QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  word->setFont(f);
  word->setForegroundRole(QPalette::PlaceholderText);
  h->addWidget(rule(), 1);
  h->addWidget(word);
  h->addWidget(rule(), 1);
  return row;
}

// Chromium's advice where it applies: why its pages are left out, the line to add in
// /etc/chromium.d/ and the command that adds it (each selectable, the command with a
// button that copies it), and that Chromium is then started again.
QWidget* chromiumAdvice(QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName("chromiumAdvice");
  box->setFrameShape(QFrame::StyledPanel);
  box->setStyleSheet(QStringLiteral("#chromiumAdvice { border: 1px solid #d9730d; border-radius: 8px; }"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(14, 10, 14, 12);
  v->setSpacing(6);
  auto* heading = new QLabel(QStringLiteral("\u26A0 ") + QString::fromUtf8(ChromiumAdvice::heading), box);
  heading->setFont(widgets::TypeScale::sized(14, QFont::DemiBold));
  heading->setWordWrap(true);
  v->addWidget(heading);
  const auto words = [&](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), box);
    l->setWordWrap(true);
    v->addWidget(l);
  };
  const auto code = [&](const QString& text, const char* name) {
    auto* l = new QLabel(text, box);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->setFocusPolicy(Qt::StrongFocus);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.9);
    l->setFont(mono);
    l->setStyleSheet(QStringLiteral("padding: 4px 6px; border-radius: 4px; background: palette(alternate-base);"));
    v->addWidget(l);
    return l;
  };
  words(ChromiumAdvice::why);
  code(QString::fromUtf8(ChromiumAdvice::line), "chromiumLine");
  words(ChromiumAdvice::commandLead);
  // Shown broken after its pipe, which a shell reads as one command when pasted: a
  // break the label chose inside the path would read as two paths.
  const QString command = q(ChromiumAdvice::command());
  code(QString(command).replace(QStringLiteral("| "), QStringLiteral("|\n")), "chromiumCommand");
  auto* copy = new QPushButton(QStringLiteral("Copy the command"), box);
  copy->setObjectName("copyChromiumCommand");
  copy->setAccessibleName(QStringLiteral("Copy the command that adds Chromium\u2019s switch"));
  QObject::connect(copy, &QPushButton::clicked, box, [command] { QApplication::clipboard()->setText(command); });
  auto* row = new QHBoxLayout;
  row->addWidget(copy);
  row->addStretch(1);
  v->addLayout(row);
  words(ChromiumAdvice::restart);
  box->hide();
  return box;
}

}  // namespace

RecordingPaneView::RecordingPaneView(RecordingControlModel& model, std::vector<DesktopApp> apps)
    : model_(model),
      apps_(std::move(apps)),
      icons_([this](const std::string& id) { return AppIcons::fromEntries(apps_, id, root_ ? root_->devicePixelRatioF() : 1.0); }) {
  auto* content = new QWidget;
  content->setObjectName("recordingPane");
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(10);
  layout->addWidget(masthead(Pane::recording, QStringLiteral("Choose what gets remembered"), QString(), content));
  error_ = warning(content, "paneError");
  layout->addWidget(error_);
  unreadable_ = warning(content, "unreadableRules");
  layout->addWidget(unreadable_);
  // The user's pause, and what the agents wrote today that nothing kept, by hold.
  holds_ = std::make_unique<HoldsLines>(content, layout);
  unreadableRows_ = new QWidget(content);
  unreadableRows_->setObjectName("unreadableRuleRows");
  new QVBoxLayout(unreadableRows_);
  unreadableRows_->layout()->setContentsMargins(0, 0, 0, 0);
  unreadableRows_->hide();
  layout->addWidget(unreadableRows_);
  chromiumAdvice_ = chromiumAdvice(content);
  layout->addWidget(chromiumAdvice_);
  layout->addWidget(tierHead("eye.solid", QStringLiteral("We record your screen, meetings, AI chats and files"),
                             QStringLiteral("Everything is recorded so your AI can recall any detail."), content));
  layout->addWidget(exceptDivider(content));
  struct Tier {
    wire::RuleTier tier;
    const char* heading;
    const char* text;
    const char* glyph;
    bool words;
  };
  const Tier tiers[] = {
      {wire::RuleTier::usageOnly, "We record what you used, not what you saw",
       "Your AI can still say \u2018watched Netflix for two hours\u2019 without wasting screen shots.", "eye.dashed", false},
      {wire::RuleTier::never, "We do not record anything", "Nothing here enters memory \u2014 nothing for your AI to see.",
       "eye.slash.fill", true},
  };
  for (const auto& t : tiers) {
    layout->addWidget(tierHead(t.glyph, QString::fromUtf8(t.heading), QString::fromUtf8(t.text), content));
    const std::vector<std::pair<std::set<wire::RuleKind>, const char*>> kinds{
        {{wire::RuleKind::app}, "Apps"}, {{wire::RuleKind::site}, "Websites"}};
    for (const auto& [k, caption] : kinds) {
      groups_.push_back(std::make_unique<Group>(Group{t.tier, k, caption}));
      layout->addWidget(makeGroup(*groups_.back(), {}));
    }
    if (t.words) {
      groups_.push_back(std::make_unique<Group>(
          Group{t.tier, {wire::RuleKind::word, wire::RuleKind::phrase}, "Words & phrases"}));
      layout->addWidget(
          makeGroup(*groups_.back(), "Exact match \u2014 any screen containing this text is never recorded."));
    }
  }
  layout->addWidget(tierHead("nosign", QStringLiteral("Never recorded"),
                             QStringLiteral("Private web browsing*, sites of adult nature."), content));
  layout->addWidget(detail(QStringLiteral("*Private browsing blocking is verified to work in Chrome, Chromium, Firefox, "
                                          "Edge and Brave. For any other browser, add the app itself under \u2018We do "
                                          "not record anything\u2019."),
                           content));
  chromiumLine_ = detail(QString::fromUtf8(chromiumPagesLine), content);
  chromiumLine_->setObjectName("chromiumPages");
  chromiumLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(chromiumLine_);
  layout->addStretch(1);
  root_ = scrolled(content);
  root_->setObjectName("recordingPaneArea");
  render();
}

QWidget* RecordingPaneView::makeGroup(Group& g, const std::string& note) {
  auto* box = new QWidget;
  const QString name = QStringLiteral("%1/%2").arg(g.tier == wire::RuleTier::never ? "never" : "usageOnly", q(g.caption));
  box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  // Screen readers (and the desktop test, which goes through the same bus) tell the
  // groups of the two tiers apart by these names.
  const QString tierWords = g.tier == wire::RuleTier::never ? QStringLiteral("never recorded")
                                                            : QStringLiteral("usage only");
  g.header = new QPushButton(box);
  g.header->setObjectName("header");
  g.header->setAccessibleName(QStringLiteral("%1 \u2014 %2").arg(q(g.caption), tierWords));
  g.header->setFlat(true);
  g.header->setStyleSheet(QStringLiteral("text-align: left; padding: 4px;"));
  layout->addWidget(g.header);
  g.body = new QWidget(box);
  auto* body = new QVBoxLayout(g.body);
  body->setContentsMargins(16, 4, 0, 2);
  body->setSpacing(7);
  if (!note.empty()) body->addWidget(detail(q(note), g.body));
  auto* rowsHost = new QWidget(g.body);
  g.rows = new QVBoxLayout(rowsHost);
  g.rows->setContentsMargins(0, 0, 0, 0);
  body->addWidget(rowsHost);
  auto* add = new QHBoxLayout;
  const wire::RuleTier tier = g.tier;
  if (g.kinds.count(wire::RuleKind::app)) {
    auto* picker = new QComboBox(g.body);
    picker->setObjectName("appPicker");
    picker->setAccessibleName(QStringLiteral("App to add \u2014 %1").arg(tierWords));
    picker->addItem(QStringLiteral("Choose an app\u2026"), QString());
    for (const auto& a : apps_) picker->addItem(QIcon::fromTheme(q(a.icon)), q(a.name), q(a.id));
    auto* button = new QPushButton(QStringLiteral("Add"), g.body);
    button->setObjectName("add");
    button->setAccessibleName(QStringLiteral("Add app \u2014 %1").arg(tierWords));
    g.notice = detail(QString(), g.body);
    g.notice->setObjectName("pickNotice");
    g.notice->setWordWrap(true);
    g.notice->hide();
    body->addWidget(g.notice);
    QObject::connect(button, &QPushButton::clicked, g.body, [this, picker, tier] {
      const std::string id = picker->currentData().toString().toStdString();
      if (!id.empty()) addApp(id, tier);
      picker->setCurrentIndex(0);
    });
    add->addWidget(picker, 1);
    add->addWidget(button);
  } else {
    // A link ("Add site…"); once clicked, a field with Add and Cancel in its place. A
    // confirmed entry hands its trimmed text on and the link comes back.
    const bool site = g.kinds.count(wire::RuleKind::site) > 0;
    const QString what = site ? QStringLiteral("site") : QStringLiteral("word or phrase");
    auto* link = new QPushButton(site ? QStringLiteral("Add site\u2026") : QStringLiteral("Add word or phrase\u2026"),
                                 g.body);
    link->setObjectName("addLink");
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; padding: 2px; }")
                            .arg(colour(Palette::systemBlue).name()));
    link->setAccessibleName(QStringLiteral("Add %1 \u2014 %2").arg(what, tierWords));
    auto* editor = new QWidget(g.body);
    editor->setObjectName("addEditor");
    auto* editing = new QHBoxLayout(editor);
    editing->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(editor);
    field->setObjectName("addField");
    field->setAccessibleName(QStringLiteral("%1 to add \u2014 %2").arg(site ? QStringLiteral("Site") : QStringLiteral("Word or phrase"), tierWords));
    field->setPlaceholderText(site ? QStringLiteral("example.com") : QStringLiteral("e.g. salary"));
    auto* button = new QPushButton(QStringLiteral("Add"), editor);
    button->setObjectName("add");
    button->setAccessibleName(QStringLiteral("Add this %1 \u2014 %2").arg(what, tierWords));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), editor);
    cancel->setObjectName("cancel");
    cancel->setAccessibleName(QStringLiteral("Cancel adding a %1 \u2014 %2").arg(what, tierWords));
    editing->addWidget(field, 1);
    editing->addWidget(button);
    editing->addWidget(cancel);
    editor->hide();
    auto close = [link, editor, field] {
      field->clear();
      editor->hide();
      link->show();
    };
    QObject::connect(link, &QPushButton::clicked, g.body, [link, editor, field] {
      link->hide();
      editor->show();
      field->setFocus();
    });
    auto submit = [this, field, tier, site, close] {
      const std::string text = field->text().trimmed().toStdString();
      if (text.empty()) return;
      if (site) {
        addSite(text, tier);
      } else {
        addWord(text, tier);
      }
      close();
    };
    QObject::connect(button, &QPushButton::clicked, g.body, submit);
    QObject::connect(field, &QLineEdit::returnPressed, g.body, submit);
    QObject::connect(cancel, &QPushButton::clicked, g.body, close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), field, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(escape, &QShortcut::activated, g.body, close);
    link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    add->addWidget(link, 0, Qt::AlignLeft);
    add->addWidget(editor, 1);
  }
  // Every add control carries the blue plus of the add rows.
  auto* addButton = g.body->findChild<QPushButton*>("addLink");
  if (!addButton) addButton = g.body->findChild<QPushButton*>("add");
  if (addButton) {
    addButton->setIcon(QIcon(widgets::SymbolIcons::pixmap("plus.circle.fill", 13, colour(Palette::systemBlue),
                                                          Qt::transparent, g.body->devicePixelRatioF())));
    addButton->setIconSize(QSize(13, 13));
  }
  body->addLayout(add);
  g.body->hide();
  layout->addWidget(g.body);
  QObject::connect(g.header, &QPushButton::clicked, box, [this, &g] {
    g.expanded = !g.expanded;
    g.body->setVisible(g.expanded);
    render();
  });
  return box;
}

void RecordingPaneView::addApp(const std::string& id, wire::RuleTier tier) {
  if (id.empty()) return;
  // A browser shortcut opens in the browser's own windows: an app rule for it would be
  // listed and never hold. Its site is what tells its pages apart, and the pane says so.
  const auto picked = std::find_if(apps_.begin(), apps_.end(), [&](const DesktopApp& a) { return a.id == id; });
  if (picked != apps_.end() && picked->site) {
    siteInsteadOfApp(*picked, tier);
    return;
  }
  for (auto& g : groups_)
    if (g->notice) g->notice->hide();
  if (RuleGroups::duplicate(model_.state().rules, wire::RuleKind::app, id)) return;
  model_.add(id, wire::RuleKind::app, tier);
}

void RecordingPaneView::siteInsteadOfApp(const DesktopApp& shortcut, wire::RuleTier tier) {
  const std::string host = RuleInput::domain(*shortcut.site);
  for (auto& g : groups_)
    if (g->notice && g->tier == tier) {
      g->notice->setText(q(RuleInput::siteInsteadOfApp(shortcut.name, host)));
      g->notice->show();
    }
  addSite(*shortcut.site, tier);
}

void RecordingPaneView::addSite(const std::string& typed, wire::RuleTier tier) {
  const std::string host = RuleInput::domain(typed);
  if (host.empty() || RuleGroups::duplicate(model_.state().rules, wire::RuleKind::site, host)) return;
  model_.add(host, wire::RuleKind::site, tier);
}

void RecordingPaneView::addWord(const std::string& typed, wire::RuleTier tier) {
  const std::string text = RuleInput::trimmed(typed);
  const auto kind = RuleInput::wordKind(text);
  if (text.empty() || RuleGroups::duplicate(model_.state().rules, kind, text)) return;
  model_.add(text, kind, tier);
}

QWidget* RecordingPaneView::entryRow(const wire::Rule& rule, const std::optional<std::vector<std::uint8_t>>& favicon,
                                     const std::function<std::optional<std::string>(const std::string&)>& appName,
                                     std::function<void()> onRemove) {
  auto* row = new QWidget;
  row->setObjectName(q("rule:" + rule.id));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  std::string shown = rule.value;
  if (rule.kind == wire::RuleKind::app) {
    if (auto n = appName(rule.value)) shown = *n;
    if (auto icon = icons_.icon(rule.value)) {
      auto* art = new QLabel(row);
      art->setObjectName("appIcon");
      art->setFixedSize(20, 20);
      art->setScaledContents(true);
      art->setPixmap(*icon);
      h->addWidget(art);
    } else {
      h->addWidget(placeholderTile(false, row));
    }
  } else if (rule.kind == wire::RuleKind::site) {
    QPixmap icon;
    if (favicon && !favicon->empty() &&
        icon.loadFromData(favicon->data(), static_cast<uint>(favicon->size()))) {
      // 16 points with rounded corners, inset 2 points in the same 20-point square.
      const double ratio = row->devicePixelRatioF();
      const int px = static_cast<int>(std::ceil(16 * ratio));
      QPixmap rounded(px, px);
      rounded.fill(Qt::transparent);
      {
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, px, px), 3 * ratio, 3 * ratio);
        p.setClipPath(clip);
        p.drawPixmap(QRect(0, 0, px, px), icon.scaled(px, px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      }
      rounded.setDevicePixelRatio(ratio);
      auto* fav = new QLabel(row);
      fav->setObjectName("favicon");
      fav->setFixedSize(20, 20);
      fav->setAlignment(Qt::AlignCenter);
      fav->setPixmap(rounded);
      h->addWidget(fav);
    } else {
      h->addWidget(placeholderTile(true, row));
    }
  }
  auto* label = new QLabel(q(shown), row);
  label->setObjectName("value");
  label->setTextFormat(Qt::PlainText);
  label->setFont(widgets::TypeScale::sized(13));
  h->addWidget(label);
  if (!rule.enabled) {
    auto* off = new QLabel(QStringLiteral("off"), row);
    off->setObjectName("off");
    off->setFont(widgets::TypeScale::sized(12));
    off->setForegroundRole(QPalette::PlaceholderText);
    h->addWidget(off);
  }
  h->addStretch(1);
  auto* remove = new QToolButton(row);
  remove->setObjectName("remove");
  remove->setAccessibleName(QStringLiteral("Remove %1").arg(q(shown)));
  remove->setToolTip(QStringLiteral("Remove"));
  remove->setAutoRaise(true);
  QColor ink = row->palette().color(QPalette::WindowText);
  ink.setAlphaF(0.75f);
  remove->setIcon(QIcon(widgets::SymbolIcons::pixmap("minus.circle.fill", 14, ink, Qt::transparent,
                                                     row->devicePixelRatioF())));
  remove->setIconSize(QSize(14, 14));
  QObject::connect(remove, &QToolButton::clicked, row, [onRemove = std::move(onRemove)] { onRemove(); });
  h->addWidget(remove);
  return row;
}

void RecordingPaneView::render() {
  const auto& s = model_.state();
  // An app rule picked for a browser shortcut before such picks became their site never
  // held: it becomes the site rule, as a pick does now, and the pane says so.
  if (s.load == PaneLoad::populated)
    for (const auto& old : RuleGroups::shortcutAppRules(s.rules, apps_)) {
      if (!turnedToSites_.insert(old.rule.id).second) continue;
      siteInsteadOfApp(old.app, old.rule.tier);
      model_.remove(old.rule.id);
    }
  showWarning(error_, s.load == PaneLoad::error
                          ? std::optional<std::string>(loadFailureLine(s.loadError))
                          : std::nullopt);
  showWarning(unreadable_, s.load == PaneLoad::populated ? RuleGroups::unreadableLine(s.unreadableRules, s.unreadableShown) : std::nullopt);
  holds_->show(s.holds);
  // Chromium's advice leads the pane while it applies; once the switch is in place only
  // the note at the bottom says what it is for.
  const bool advise = ChromiumAdvice::applies();
  chromiumAdvice_->setVisible(advise);
  chromiumLine_->setVisible(!advise);
  // Each rule the daemon cannot read holds capture until it is removed: each gets a row
  // with its Remove. Rebuilt only when the list changes.
  {
    std::vector<std::string> shown;
    if (s.load == PaneLoad::populated)
      for (std::size_t i = 0; i < s.unreadableRules.size() && i < s.unreadableIds.size(); ++i)
        if (!s.unreadableIds[i].empty()) shown.push_back(s.unreadableIds[i]);
    if (shown != unreadableShown_) {
      unreadableShown_ = shown;
      auto* rows = static_cast<QVBoxLayout*>(unreadableRows_->layout());
      while (auto* item = rows->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
      }
      for (std::size_t i = 0; i < s.unreadableRules.size() && i < s.unreadableIds.size(); ++i) {
        const std::string id = s.unreadableIds[i];
        if (id.empty()) continue;
        auto* row = new QWidget(unreadableRows_);
        row->setObjectName("unreadableRule");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        const std::string reads = i < s.unreadableShown.size() ? s.unreadableShown[i] : std::string();
        auto* label = new QLabel(reads.empty() ? QStringLiteral("A rule that cannot be read (%1)").arg(q(s.unreadableRules[i]))
                                               : QStringLiteral("A rule that cannot be read, \u201C%1\u201D (%2)")
                                                     .arg(q(reads), q(s.unreadableRules[i])),
                                 row);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(widgets::TypeScale::sized(13));
        h->addWidget(label, 1);
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        remove->setObjectName("removeUnreadable");
        remove->setAccessibleName(QStringLiteral("Remove the rule that cannot be read %1").arg(q(id)));
        QObject::connect(remove, &QPushButton::clicked, row, [this, id] { model_.remove(id); });
        h->addWidget(remove);
        rows->addWidget(row);
      }
      unreadableRows_->setVisible(!unreadableShown_.empty());
    }
  }
  const auto appName = [this](const std::string& id) { return DesktopApps::display(apps_, id); };
  for (auto& g : groups_) {
    const auto items = RuleGroups::of(s.rules, g->tier, g->kinds);
    // A button takes "&" for a shortcut mark: "Words & phrases" and a value with "&" in it
    // must read as written.
    QString heading = QStringLiteral("%1      %2").arg(q(g->caption), q(RuleGroups::summary(items, appName)));
    g->header->setText(heading.replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The chevron turns a quarter while the group is open.
    const double ratio = g->header->devicePixelRatioF();
    QPixmap chevron = widgets::SymbolIcons::pixmap("chevron.right", 11, g->header->palette().color(QPalette::PlaceholderText),
                                                   Qt::transparent, ratio);
    if (g->expanded) {
      chevron = chevron.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
      chevron.setDevicePixelRatio(ratio);
    }
    g->header->setIcon(QIcon(chevron));
    g->header->setIconSize(QSize(11, 11));
    while (auto* item = g->rows->takeAt(0)) {
      if (auto* w = item->widget()) retire(w);
      delete item;
    }
    if (items.empty()) {
      auto* none = detail(QStringLiteral("Nothing yet."), nullptr);
      g->rows->addWidget(none);
    }
    for (const auto& rule : items) {
      std::optional<std::vector<std::uint8_t>> favicon;
      if (rule.kind == wire::RuleKind::site) {
        if (auto it = s.siteIcons.find(rule.value); it != s.siteIcons.end()) favicon = it->second.data;
      }
      const std::string id = rule.id;
      auto* row = entryRow(rule, favicon, appName, [this, id] { model_.remove(id); });
      g->rows->addWidget(row);
    }
  }
}

// ---- the Connected Apps pane --------------------------------------------------------------

ConnectedAppsPaneView::ConnectedAppsPaneView(ConnectedAppsModel& model) : model_(model) {
  auto* content = new QWidget;
  content->setObjectName("connectedPane");
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(12);
  // The Connected Apps tile runs from its lighter green down to its darker one.
  layout->addWidget(new widgets::Masthead(ConnectedAppsTile::symbol, colour(ConnectedAppsTile::top),
                                          colour(ConnectedAppsTile::bottom), QStringLiteral("Connect your AI apps"),
                                          QStringLiteral("Connected apps can ask Quorvan what you worked on, through "
                                                         "quorvan-mcp on this computer."),
                                          content));
  error_ = warning(content, "paneError");
  layout->addWidget(error_);
  auto* host = new QWidget(content);
  rows_ = new QVBoxLayout(host);
  rows_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(host);
  layout->addStretch(1);
  root_ = scrolled(content);
  root_->setObjectName("connectedPaneArea");
  render();
}

void ConnectedAppsPaneView::render() {
  showWarning(error_, model_.error());
  while (auto* item = rows_->takeAt(0)) {
    if (auto* w = item->widget()) retire(w);
    delete item;
  }
  for (const auto& app : model_.apps()) {
    auto* row = new QWidget;
    row->setObjectName(q("app:" + app.id));
    auto* h = new QHBoxLayout(row);
    const bool linked = app.state == connectors::ConnectorState::connected;
    // The agent's mark (or its symbol): the tile's green while connected, else the text
    // colour for a mark and the accent for a symbol; fainter while not connected.
    QColor ink = linked ? colour(ConnectedAppsTile::top)
                        : row->palette().color(BrandArt::asset(app.id) ? QPalette::WindowText : QPalette::Highlight);
    ink.setAlphaF(linked ? 0.9f : 0.55f);
    auto* art = new QLabel(row);
    art->setObjectName("appMark");
    art->setFixedSize(23, 23);
    art->setAlignment(Qt::AlignCenter);
    art->setPixmap(BrandArt::rowIcon(app.id, app.symbol, 19, ink, row->devicePixelRatioF()));
    h->addSpacing(15);
    h->addWidget(art);
    h->addSpacing(15);
    auto* words = new QVBoxLayout;
    words->addWidget(title(q(app.name), row));
    if (!app.detail.empty()) words->addWidget(detail(q(app.detail), row));
    const bool connected = app.state == connectors::ConnectorState::connected;
    // Half-wired: some of Quorvan's entries are there but not as this build writes
    // them (an older build's, a moved installation's, a change cut short). It must
    // not look like an app that was never connected.
    const bool partly = app.state == connectors::ConnectorState::drifted;
    const auto why = model_.unavailable(app);
    auto* state = detail(q(connected ? "Connected"
                           : why     ? *why
                           : partly  ? std::string("Connected in part")
                                     : std::string("Not connected")),
                         row);
    state->setObjectName("state");
    words->addWidget(state);
    if (partly && !app.repairs.empty()) {
      QString list = QStringLiteral("Connect will repair:");
      for (const auto& r : app.repairs) list += QStringLiteral("\n\u2022 ") + breakable(q(r));
      auto* repairs = detail(list, row);
      repairs->setObjectName("repairs");
      repairs->setTextFormat(Qt::PlainText);
      words->addWidget(repairs);
    }
    if (app.refusal) {
      auto* refusal = warning(row, "refusal");
      showWarning(refusal, app.refusal);
      refusal->setText(breakable(refusal->text()));
      words->addWidget(refusal);
    }
    h->addLayout(words, 1);
    const std::string id = app.id;
    if (partly) {
      // Its entries can also just be taken out.
      auto* off = new QPushButton(QStringLiteral("Disconnect"), row);
      off->setObjectName("disconnect");
      off->setEnabled(!app.busy);
      QObject::connect(off, &QPushButton::clicked, row, [this, id] { model_.disconnect(id); });
      h->addWidget(off);
    }
    auto* button = new QPushButton(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"), row);
    button->setObjectName("toggle");
    button->setEnabled(!why);
    if (why) button->setToolTip(q(*why));
    QObject::connect(button, &QPushButton::clicked, row, [this, id, connected] {
      if (connected) {
        model_.disconnect(id);
      } else {
        model_.connect(id);
      }
    });
    h->addWidget(button);
    rows_->addWidget(row);
  }
}

// ---- the Local AI Classifier pane --------------------------------------------------------

ClassifierPaneView::ClassifierPaneView(ClassifierModel& model) : model_(model) {
  auto* content = new QWidget;
  content->setObjectName("classifierPane");
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(12);
  layout->addWidget(new widgets::Masthead("cpu.fill", colour({0.80, 0.82, 0.85}), colour({0.54, 0.56, 0.61}),
                                          QStringLiteral("Runs entirely on your computer"),
                                          QStringLiteral("A small local AI model reads your captures to understand your "
                                                         "day. Your screen contents are never sent anywhere to be "
                                                         "classified."),
                                          content));
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Status"), content));
  row->addStretch(1);
  dot_ = new QLabel(content);
  dot_->setObjectName("statusDot");
  dot_->setFixedSize(7, 7);
  status_ = new QLabel(content);
  status_->setObjectName("status");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(dot_);
  row->addWidget(status_);
  layout->addLayout(row);
  layout->addStretch(1);
  root_ = scrolled(content);
  root_->setObjectName("classifierPaneArea");
  render();
}

void ClassifierPaneView::render() {
  const auto& h = model_.health();
  switch (h.kind) {
    case ClassifierHealth::Kind::loading:
      dot_->hide();
      status_->setText(QStringLiteral("Checking\u2026"));
      break;
    case ClassifierHealth::Kind::running:
      dot_->show();
      dot_->setStyleSheet(QStringLiteral("background: #34c759; border-radius: 3px;"));
      status_->setText(QStringLiteral("Running"));
      break;
    case ClassifierHealth::Kind::error:
      dot_->show();
      dot_->setStyleSheet(QStringLiteral("background: #ff3b30; border-radius: 3px;"));
      status_->setText(q(h.message));
      break;
  }
}

// ---- the Recovery pane -------------------------------------------------------------------

SecretClipboard RecoveryPaneView::systemClipboard() {
  SecretClipboard c;
  c.putSecret = [](const std::string& text) {
    auto* data = new QMimeData;
    data->setText(q(text));
    // KDE's Klipper and the clipboard managers that follow it keep no history of this.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
  };
  c.text = []() -> std::optional<std::string> {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  };
  c.clear = [] { QGuiApplication::clipboard()->clear(); };
  return c;
}

RecoveryPaneView::RecoveryPaneView(RecoveryModel& model) : model_(model) {
  auto* content = new QWidget;
  content->setObjectName("recoveryPane");
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(12);
  const auto heading = RecoveryModel::heading(model_.keying());
  masthead_ = static_cast<widgets::Masthead*>(masthead(Pane::recovery, q(heading.title), q(heading.subtitle), content));
  masthead_->setObjectName("recoveryHeading");
  layout->addWidget(masthead_);
  phraseTitle_ = title(QStringLiteral("Recovery phrase"), content);
  layout->addWidget(phraseTitle_);
  phrase_ = new QLabel(content);
  phrase_->setObjectName("phrase");
  phrase_->setTextFormat(Qt::PlainText);
  phrase_->setWordWrap(true);
  QFont mono = phrase_->font();
  mono.setFamily(QStringLiteral("monospace"));
  phrase_->setFont(mono);
  layout->addWidget(phrase_);
  auto* buttons = new QHBoxLayout;
  reveal_ = new QPushButton(content);
  reveal_->setObjectName("reveal");
  copy_ = new QPushButton(QStringLiteral("Copy"), content);
  copy_->setObjectName("copy");
  buttons->addWidget(reveal_);
  buttons->addWidget(copy_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  phraseNote_ = detail(QStringLiteral("These twelve words are the key to the memory on this computer. Write them "
                                      "down and store them somewhere safe. A copy leaves the clipboard after a "
                                      "minute."),
                       content);
  layout->addWidget(phraseNote_);
  restoreTitle_ = title(QStringLiteral("Restore from a recovery phrase"), content);
  layout->addWidget(restoreTitle_);
  typed_ = new QLineEdit(content);
  typed_->setObjectName("typedPhrase");
  typed_->setPlaceholderText(QStringLiteral("word one  word two  word three \u2026"));
  // Shown as typed, so that the twelve words can be proofread before they are sent.
  typed_->setAccessibleName(QStringLiteral("Recovery phrase to restore from"));
  layout->addWidget(typed_);
  status_ = new QLabel(content);
  status_->setObjectName("restoreStatus");
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);
  unlock_ = new QPushButton(QStringLiteral("Unlock with Recovery Phrase"), content);
  unlock_->setObjectName("unlock");
  layout->addWidget(unlock_, 0, Qt::AlignLeft);
  restoreNote_ = detail(QString(), content);
  layout->addWidget(restoreNote_);
  layout->addStretch(1);
  QObject::connect(reveal_, &QPushButton::clicked, content, [this] { model_.revealOrHide(); });
  QObject::connect(copy_, &QPushButton::clicked, content, [this] { model_.copy(); });
  QObject::connect(typed_, &QLineEdit::textChanged, content, [this] { render(); });
  QObject::connect(unlock_, &QPushButton::clicked, content, [this] { model_.adopt(typed_->text().toStdString()); });
  root_ = scrolled(content);
  root_->setObjectName("recoveryPaneArea");
  render();
}

void RecoveryPaneView::render() {
  // The heading follows what the daemon said of the store's key.
  const auto heading = RecoveryModel::heading(model_.keying());
  masthead_->titleLabel()->setText(q(heading.title));
  masthead_->subtitleLabel()->setText(q(heading.subtitle));
  const auto& state = model_.state();
  if (const auto* shown = std::get_if<RecoveryModel::Revealed>(&state)) {
    QString grid;
    for (std::size_t i = 0; i < shown->words.size(); ++i) {
      grid += QStringLiteral("%1 %2").arg(i + 1, 2).arg(q(shown->words[i]), -14);
      grid += (i % 3 == 2) ? QStringLiteral("\n") : QStringLiteral("  ");
    }
    while (grid.endsWith(QLatin1Char(' ')) || grid.endsWith(QLatin1Char('\n'))) grid.chop(1);
    phrase_->setText(grid);
    phrase_->setStyleSheet(QString());
  } else if (const auto* e = std::get_if<RecoveryModel::Error>(&state)) {
    phrase_->setText(QStringLiteral("\u26A0 ") + q(e->message));
    phrase_->setStyleSheet(QStringLiteral("color: #d9730d;"));
  } else {
    phrase_->setText(QStringLiteral("\u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  "
                                    "\u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022"));
    phrase_->setStyleSheet(QString());
  }
  const bool revealed = std::holds_alternative<RecoveryModel::Revealed>(state);
  reveal_->setText(revealed ? QStringLiteral("Hide Recovery Phrase") : QStringLiteral("Reveal Recovery Phrase"));
  copy_->setEnabled(revealed);
  // A locked store (no key on this computer, or one that opens none of it) or a keyless
  // build has no phrase to show.
  const bool phraseHere =
      !RecoveryModel::locked(model_.keying()) && model_.keying() != RecoveryModel::Keying::keylessBuild;
  for (QWidget* w : {static_cast<QWidget*>(phraseTitle_), static_cast<QWidget*>(phrase_),
                     static_cast<QWidget*>(reveal_), static_cast<QWidget*>(copy_), static_cast<QWidget*>(phraseNote_)})
    w->setVisible(phraseHere || revealed);
  // Where this computer holds the key, a typed phrase is checked against it.
  const bool keyed = model_.keying() == RecoveryModel::Keying::keyed;
  restoreTitle_->setText(keyed ? QStringLiteral("Check a recovery phrase") : QStringLiteral("Restore from a recovery phrase"));
  unlock_->setText(keyed ? QStringLiteral("Check Recovery Phrase") : QStringLiteral("Unlock with Recovery Phrase"));
  restoreNote_->setText(keyed ? QStringLiteral("Checking a phrase against the key on this computer changes nothing: it "
                                               "tells you whether your copy is right.")
                              : QStringLiteral("Your memory stays on disk, locked, until the right phrase arrives. A "
                                               "wrong phrase installs no key and erases nothing."));
  const auto& restore = model_.restore();
  const bool busy = std::holds_alternative<RecoveryModel::Working>(restore) ||
                    std::holds_alternative<RecoveryModel::Accepted>(restore);
  typed_->setEnabled(!busy);
  unlock_->setEnabled(!busy && !typed_->text().trimmed().isEmpty());
  if (std::holds_alternative<RecoveryModel::Working>(restore)) {
    status_->setText(QStringLiteral("Checking the phrase\u2026"));
  } else if (const auto* a = std::get_if<RecoveryModel::Accepted>(&restore)) {
    status_->setText(a->note ? q(*a->note)
                             : QStringLiteral("Phrase accepted. Quorvan is restarting to unlock your memory."));
  } else if (const auto* r = std::get_if<RecoveryModel::Refused>(&restore)) {
    status_->setText(QStringLiteral("\u26A0 ") + q(r->message));
  } else if (const auto* c = std::get_if<RecoveryModel::Confirmed>(&restore)) {
    status_->setText(q(c->line));
  } else if (std::holds_alternative<RecoveryModel::Unlocked>(restore)) {
    status_->setText(q(std::string(RecoveryModel::unlockedLine)));
    // The words did their work; they do not stay on the screen.
    if (!typed_->text().isEmpty()) typed_->clear();
  } else {
    status_->clear();
  }
}

// ---- the window ---------------------------------------------------------------------------

namespace {

// Follows the Alt key anywhere in the app while the window lives (the hidden
// diagnostic switch shows while it is held).
class AltWatch final : public QObject {
 public:
  explicit AltWatch(std::function<void(bool)> held) : held_(std::move(held)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Alt) held_(event->type() == QEvent::KeyPress);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(bool)> held_;
};

}  // namespace

SettingsWindow::SettingsWindow(PrivacyModel& privacy, RecordingControlModel& recording, RecoveryModel& recovery,
                               ClassifierModel& classifier, ConnectedAppsModel& connected,
                               std::vector<DesktopApp> apps)
    : privacy_(privacy),
      recording_(recording),
      recovery_(recovery),
      classifier_(classifier),
      connected_(connected),
      window_(std::make_unique<QWidget>()),
      privacyPane_(privacy),
      recordingPane_(recording, std::move(apps)),
      recoveryPane_(recovery),
      classifierPane_(classifier),
      connectedPane_(connected) {
  window_->setObjectName("quorvanSettingsWindow");
  window_->setWindowTitle(QStringLiteral("Quorvan"));
  window_->resize(980, 860);
  // The panes scroll, so the window may be as small as a small screen needs.
  window_->setMinimumSize(760, 540);
  auto* layout = new QHBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  sidebar_ = new QListWidget(window_.get());
  sidebar_->setObjectName("sidebar");
  sidebar_->setFixedWidth(245);
  stage_ = new QStackedWidget(window_.get());
  stage_->setObjectName("stage");
  layout->addWidget(sidebar_);
  column_ = new QVBoxLayout();
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addWidget(stage_, 1);
  layout->addLayout(column_, 1);

  const std::map<Pane, QWidget*> stageOf{
      {Pane::privacy, privacyPane_.widget()},     {Pane::connected, connectedPane_.widget()},
      {Pane::recording, recordingPane_.widget()}, {Pane::classifier, classifierPane_.widget()},
      {Pane::recovery, recoveryPane_.widget()},
  };
  sidebar_->setIconSize(QSize(22, 22));
  sidebar_->setSpacing(0);
  // A clear strip above the first row.
  sidebar_->setContentsMargins(0, 7, 0, 0);
  const double ratio = window_->devicePixelRatioF();
  const auto& groups = Panes::groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) {
      // A hairline between the groups that cannot be selected.
      auto* line = new QListWidgetItem(sidebar_);
      line->setFlags(Qt::NoItemFlags);
      line->setSizeHint(QSize(1, 9));
      auto* holder = new QWidget;
      auto* holderLayout = new QVBoxLayout(holder);
      holderLayout->setContentsMargins(0, 4, 0, 4);
      auto* rule = new QFrame(holder);
      rule->setObjectName("sidebarDivider");
      rule->setFixedHeight(1);
      QColor ink = sidebar_->palette().color(QPalette::WindowText);
      ink.setAlphaF(0.12f);
      rule->setStyleSheet(QStringLiteral("background: %1;").arg(ink.name(QColor::HexArgb)));
      holderLayout->addWidget(rule);
      sidebar_->setItemWidget(line, holder);
    }
    for (Pane pane : groups[g]) {
      const auto& look = Panes::look(pane);
      widgets::Marks::Tile tile;
      tile.side = 22;
      tile.radius = 6;
      tile.top = colour(look.top);
      tile.bottom = colour(look.bottom);
      tile.diagonal = true;
      tile.symbol = look.symbol;
      tile.glyph = widgets::TypeScale::iconRow;
      auto* item = new QListWidgetItem(QIcon(widgets::Marks::tilePixmap(tile, ratio)), q(look.title), sidebar_);
      item->setData(Qt::UserRole, static_cast<int>(pane));
      item->setSizeHint(QSize(0, 25));
      QWidget* widget = stageOf.at(pane);
      stage_->addWidget(widget);
      widget->setProperty("pane", static_cast<int>(pane));
    }
  }
  QObject::connect(sidebar_, &QListWidget::currentItemChanged, window_.get(), [this](QListWidgetItem* item) {
    if (!item || !(item->flags() & Qt::ItemIsSelectable)) return;
    select(static_cast<Pane>(item->data(Qt::UserRole).toInt()));
  });
  privacy_.onChange([this] { privacyPane_.render(); });
  recording_.onChange([this] { recordingPane_.render(); });
  recovery_.onChange([this] { recoveryPane_.render(); });
  classifier_.onChange([this] { classifierPane_.render(); });
  connected_.onChange([this] { connectedPane_.render(); });
  altWatch_ = std::make_unique<AltWatch>([this](bool held) { privacyPane_.setAltHeld(held); });
  qApp->installEventFilter(altWatch_.get());
  select(Pane::privacy);
}

SettingsWindow::~SettingsWindow() {
  qApp->removeEventFilter(altWatch_.get());
  privacy_.onChange({});
  recording_.onChange({});
  recovery_.onChange({});
  classifier_.onChange({});
  connected_.onChange({});
}

void SettingsWindow::select(Pane pane) {
  const Pane was = selected_;
  selected_ = pane;
  for (int i = 0; i < stage_->count(); ++i) {
    if (stage_->widget(i)->property("pane").toInt() == static_cast<int>(pane)) stage_->setCurrentIndex(i);
  }
  for (int i = 0; i < sidebar_->count(); ++i) {
    auto* item = sidebar_->item(i);
    if ((item->flags() & Qt::ItemIsSelectable) && item->data(Qt::UserRole).toInt() == static_cast<int>(pane) &&
        sidebar_->currentItem() != item) {
      sidebar_->setCurrentItem(item);
    }
  }
  if (!loaded_) return;
  // The classifier's state is asked afresh each time its pane comes on screen.
  if (pane == Pane::classifier && was != Pane::classifier) classifier_.load();
  if (pane == Pane::connected && was != Pane::connected) connected_.scan();
  // Whether the store is locked decides what the recovery pane offers.
  if (pane == Pane::recovery && was != Pane::recovery) recovery_.readKeying();
  if (was == Pane::privacy && pane != Pane::privacy) privacyPane_.hidden();
  if (was != Pane::privacy && pane == Pane::privacy) privacyPane_.shown();
}

void SettingsWindow::followDaemon(DaemonPulse& pulse) {
  column_->insertWidget(0, new DaemonBanner(pulse, [this] {
    if (!loaded_) return;
    // What the panes show came from the daemon before it went quiet: read it again.
    privacy_.load();
    recording_.load();
    if (selected_ == Pane::classifier) classifier_.load();
    // The daemon may have restarted with another key or none: the words shown go.
    if (std::holds_alternative<RecoveryModel::Revealed>(recovery_.state())) recovery_.hide();
  }, window_.get()));
}

void SettingsWindow::present() {
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (loaded_) return;
  loaded_ = true;
  privacy_.load([this] {
    recording_.load();
    if (auto filled = std::move(firstFilled_)) filled();
  });
  if (selected_ == Pane::privacy) privacyPane_.shown();
  privacyPane_.setAltHeld(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
}

}  // namespace quorvan::settings
