#include "JourneyViews.h"

#include "DaemonBanner.h"
#include "Shell.h"

#include "QuorvanKit/WindowDoor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "BrandArt.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanSettingsApp/JourneyWords.h"
#include "QuorvanSettingsApp/LocalModelsScreen.h"
#include "QuorvanWidgets/SegmentBar.h"
#include "QuorvanWidgets/StepCircle.h"
#include "QuorvanWidgets/SymbolView.h"

namespace quorvan::settings {

namespace W = JourneyWords;
using S = JourneyScreen;

namespace {

// Opens a link as this desktop opens a file: `gio open`, else `xdg-open` (which, outside
// a known desktop, says only "Unable to detect a launcher").
void openLink(const QString& url) {
  kit::SetupLog::line("welcome: opening the terms (" + url.toStdString() + ")");
  if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty() &&
      QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("open"), url}))
    return;
  QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

// A click on a tick box's words ticks it, as a click on a check box's own text does; a
// click on a link among the words opens the link instead.
class WordsTickTheBox final : public QObject {
 public:
  WordsTickTheBox(QLabel* words, QCheckBox* box) : QObject(words), box_(box) {
    QObject::connect(words, &QLabel::linkHovered, this, [this](const QString& link) { overLink_ = !link.isEmpty(); });
    words->installEventFilter(this);
    words->setCursor(Qt::PointingHandCursor);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        !overLink_ && box_->isEnabled())
      box_->click();
    return QObject::eventFilter(watched, event);
  }

 private:
  QCheckBox* box_;
  bool overLink_ = false;
};

// The journey's fixed dark palette.
namespace Ink {
const QColor panel(26, 32, 39), panel2(20, 26, 32), line(255, 255, 255, 23), text(233, 237, 241), muted(152, 162, 172),
    dim(107, 118, 128), accent(223, 163, 90), accentInk(42, 31, 16), ok = QColor::fromRgbF(0.34f, 0.74f, 0.41f),
    okInk(13, 26, 18);
}

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QString hex(const QColor& c) { return c.name(QColor::HexArgb); }

QLabel* label(std::string_view s, double points, const QColor& colour, QWidget* parent, bool semibold = false) {
  auto* l = new QLabel(q(s), parent);
  QFont f = l->font();
  f.setPointSizeF(points);
  if (semibold) f.setWeight(QFont::DemiBold);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(hex(colour)));
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel* eyebrow(std::string_view s, QWidget* p) {
  auto* l = label(QString(q(s)).toUpper().toStdString(), 9, Ink::accent, p);
  QFont f = l->font();
  f.setFamily(QStringLiteral("monospace"));
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  l->setFont(f);
  l->setObjectName(QStringLiteral("eyebrow"));
  return l;
}

QLabel* faceTitle(std::string_view s, QWidget* p) {
  auto* l = label(s, 18, Ink::text, p, true);
  l->setContentsMargins(0, 10, 0, 18);
  l->setObjectName(QStringLiteral("face-title"));
  return l;
}

QLabel* facePara(std::string_view s, QWidget* p) {
  auto* l = label(s, 11.5, Ink::muted, p);
  l->setMaximumWidth(470);
  l->setContentsMargins(0, 0, 0, 18);
  return l;
}

QWidget* panelBox(QWidget* p, int padV, int padH) {
  auto* box = new QFrame(p);
  box->setObjectName(QStringLiteral("panel-box"));
  box->setStyleSheet(QStringLiteral("QFrame#panel-box { background: %1; border: 1px solid %2; border-radius: 8px; }")
                         .arg(hex(Ink::panel2), hex(Ink::line)));
  box->setContentsMargins(padH, padV, padH, padV);
  return box;
}

// A hint: Markdown bold, a line break per newline, in a rounded panel.
// The hints' and warnings' symbols, drawn from the app's icon set: the fonts a desktop
// has may lack emoji, which would draw as empty boxes.
constexpr std::string_view warningSymbol = "exclamationmark.triangle.fill";
constexpr std::string_view ideaSymbol = "lightbulb.fill";

QWidget* symbol(std::string_view name, double points, const QColor& ink, QWidget* p) {
  auto* v = new widgets::SymbolView(std::string(name), points, ink, p);
  v->setObjectName(QStringLiteral("symbol"));
  // A screen reader hears what the mark means, never the icon set's name for it.
  v->setAccessibleName(name == warningSymbol ? QStringLiteral("Warning")
                       : name == ideaSymbol  ? QStringLiteral("Tip")
                                             : QString());
  return v;
}

// A line whose words may open with the warning emoji: the emoji is drawn as the
// warning symbol, the words follow it as they are.
QWidget* symbolLine(std::string_view words, double points, const QColor& ink, QWidget* p) {
  constexpr std::string_view warningEmoji = "\u26A0\uFE0F ";
  if (words.substr(0, warningEmoji.size()) != warningEmoji) return label(words, points, ink, p);
  auto* row = new QWidget(p);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(7);
  h->addWidget(symbol(warningSymbol, points + 1, Ink::accent, row), 0, Qt::AlignTop);
  auto* l = label(words.substr(warningEmoji.size()), points, ink, row);
  l->setAccessibleName(q(words));
  h->addWidget(l, 1);
  return row;
}

QWidget* hintBox(std::string_view text, std::string_view icon, QWidget* p) {
  auto* box = panelBox(p, 12, 14);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(9);
  h->addWidget(symbol(icon, 13, icon == warningSymbol ? Ink::accent : Ink::muted, box), 0, Qt::AlignTop);
  auto* body = label("", 11, Ink::muted, box);
  // The words' width is fixed (the panel less its padding, border, symbol and gap), so
  // the height they are given is the height they wrap to: a panel's border is not in
  // the layout's sums, and a guessed width cut the last line off.
  box->setFixedWidth(470);
  body->setFixedWidth(470 - 2 * 14 - 2 - 13 - 9);
  body->setTextFormat(Qt::MarkdownText);
  QString md = q(text);
  md.replace(QStringLiteral("\n"), QStringLiteral("  \n"));
  body->setText(md);
  body->setObjectName(QStringLiteral("hint"));
  body->setMinimumHeight(body->heightForWidth(body->width()));
  h->addWidget(body, 1);
  return box;
}

QPushButton* primaryButton(std::string_view text, bool enabled, std::function<void()> action, QWidget* p) {
  auto* b = new QPushButton(q(text), p);
  b->setEnabled(enabled);
  QFont f = b->font();
  f.setPointSizeF(11.5);
  f.setWeight(QFont::DemiBold);
  b->setFont(f);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 7px; padding: 9px "
                                  "18px; } QPushButton:pressed { background: %3; } QPushButton:disabled { color: %4; "
                                  "background: %5; border: 1px solid %6; }")
                       .arg(hex(Ink::accentInk), hex(Ink::accent), hex(QColor(223, 163, 90, 204)), hex(Ink::dim),
                            hex(Ink::panel2), hex(Ink::line)));
  QObject::connect(b, &QPushButton::clicked, b, [action] {
    if (action) action();
  });
  return b;
}

QPushButton* secondaryButton(std::string_view text, std::function<void()> action, QWidget* p) {
  auto* b = primaryButton(text, true, std::move(action), p);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 7px; "
                                  "padding: 9px 18px; }")
                       .arg(hex(Ink::muted), hex(Ink::panel2), hex(Ink::line)));
  return b;
}

QPushButton* quietLink(std::string_view text, std::function<void()> action, QWidget* p) {
  auto* b = new QPushButton(q(text), p);
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }").arg(hex(Ink::dim)));
  QObject::connect(b, &QPushButton::clicked, b, [action] {
    if (action) action();
  });
  return b;
}

QWidget* spinnerLine(std::string_view text, QWidget* p, const char* name) {
  auto* row = new QWidget(p);
  row->setObjectName(QString::fromLatin1(name));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(7);
  auto* spin = new QProgressBar(row);
  spin->setRange(0, 0);
  spin->setFixedSize(16, 6);
  spin->setTextVisible(false);
  h->addWidget(spin);
  h->addWidget(label(text, 10, Ink::dim, row));
  return row;
}

QLabel* badge(std::string_view text, QWidget* p) {
  auto* l = label(text, 11.5, Ink::ok, p, true);
  l->setObjectName(QStringLiteral("granted-badge"));
  l->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 7px; padding: 9px 18px;")
                       .arg(hex(Ink::ok), hex(Ink::panel2), hex(Ink::line)));
  l->setWordWrap(false);
  return l;
}

widgets::StepCircle::Mark circleMark(StepMark m) {
  switch (m) {
    case StepMark::done: return widgets::StepCircle::Mark::done;
    case StepMark::current: return widgets::StepCircle::Mark::current;
    case StepMark::todo: return widgets::StepCircle::Mark::todo;
  }
  return widgets::StepCircle::Mark::todo;
}

widgets::StepCircle::Inks inks() { return {Ink::ok, Ink::okInk, Ink::accent, Ink::dim}; }

QColor markInk(StepMark m) { return m == StepMark::done ? Ink::muted : m == StepMark::current ? Ink::text : Ink::dim; }

// The three-circle stepper of the permission screens, its lines drawn underneath.
class Stepper final : public QWidget {
 public:
  Stepper(std::vector<StepMark> marks, QWidget* parent) : QWidget(parent), marks_(std::move(marks)) {
    setObjectName(QStringLiteral("stepper"));
    const std::array<std::string_view, 3> labels = {W::Stepper::screenRecording, W::Stepper::accessibility,
                                                    W::Stepper::microphone};
    setFixedSize(static_cast<int>(marks_.size()) * 150, 62);
    for (std::size_t i = 0; i < marks_.size(); ++i) {
      auto* c = new widgets::StepCircle(static_cast<int>(i) + 1, circleMark(marks_[i]), inks(), this);
      c->move(static_cast<int>(i) * 150 + 64, 0);
      auto* l = label(labels[i], 9.5, markInk(marks_[i]), this, marks_[i] == StepMark::current);
      l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      l->setGeometry(static_cast<int>(i) * 150, 29, 150, 32);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const auto spans = PermissionStepper::lineSpans(static_cast<int>(marks_.size()), 150, 22, 6);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      p.fillRect(QRectF(spans[i].x, 10, spans[i].width, 2), PermissionStepper::lineFilled(marks_, i) ? Ink::ok : Ink::line);
    }
  }

 private:
  std::vector<StepMark> marks_;
};

// A face: content from the top, the footer's controls along the bottom edge.
struct Column {
  QWidget* root;
  QVBoxLayout* content;
  QHBoxLayout* footer;
};
Column column(QWidget* parent) {
  auto* root = new QWidget(parent);
  auto* v = new QVBoxLayout(root);
  v->setContentsMargins(38, 34, 38, 30);
  v->setSpacing(0);
  // The face scrolls above its footer: a long hint on a fixed-size window is never cut.
  auto* area = new QScrollArea(root);
  area->setObjectName(QStringLiteral("face-scroll"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  // A face taller than the window shows a thin bar, so that what is below is seen to be
  // there; a face that fits shows none.
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Named, so that a screen reader (and the end-to-end run) hears that the face scrolls.
  area->verticalScrollBar()->setAccessibleName(QStringLiteral("Page scroll bar"));
  area->verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.32); border-radius: 4px; min-height: 28px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  area->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget(area);
  inner->setAutoFillBackground(false);
  auto* content = new QVBoxLayout(inner);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  content->setAlignment(Qt::AlignTop);
  area->setWidget(inner);
  v->addWidget(area, 1);
  v->addSpacing(20);
  auto* footer = new QHBoxLayout();
  footer->setSpacing(14);
  v->addLayout(footer);
  footer->addStretch(1);  // kept last: controls go before it
  return {root, content, footer};
}
void addFooter(const Column& c, QWidget* w) { c.footer->insertWidget(c.footer->count() - 1, w); }
// Why the step the user took was not kept (its mark could not be written), above the
// button that tries again; nothing while it was kept.
void addNotKept(const Column& c, const JourneyModel& m, QWidget* p) {
  if (!m.notKept()) return;
  auto* row = new QWidget(p);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(7);
  h->addWidget(symbol(warningSymbol, 12, Ink::accent, row), 0, Qt::AlignTop);
  auto* l = label(*m.notKept(), 11, Ink::text, row);
  l->setObjectName(QStringLiteral("not-kept"));
  h->addWidget(l, 1);
  c.content->addSpacing(14);
  c.content->addWidget(row);
}

}  // namespace

JourneyRoot::JourneyRoot(JourneyModel& model, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), model_(model), quit_(std::move(quit)) {
  setObjectName(QStringLiteral("journey-root"));
  setMinimumSize(780, 600);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Ink::panel);
  pal.setColor(QPalette::WindowText, Ink::text);
  pal.setColor(QPalette::Base, Ink::panel2);
  pal.setColor(QPalette::Text, Ink::text);
  pal.setColor(QPalette::Button, Ink::panel2);
  pal.setColor(QPalette::ButtonText, Ink::text);
  setPalette(pal);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // The window's own title bar names it: the face starts at the top.
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  rail_ = new QWidget(this);
  rail_->setObjectName(QStringLiteral("rail"));
  rail_->setFixedWidth(190);
  rail_->setAutoFillBackground(true);
  QPalette railPal = rail_->palette();
  railPal.setColor(QPalette::Window, Ink::panel2);
  rail_->setPalette(railPal);
  new QVBoxLayout(rail_);
  row->addWidget(rail_);
  auto* divider = new QFrame(this);
  divider->setFixedWidth(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(hex(Ink::line)));
  row->addWidget(divider);
  faceArea_ = new QWidget(this);
  new QVBoxLayout(faceArea_);
  faceArea_->layout()->setContentsMargins(0, 0, 0, 0);
  row->addWidget(faceArea_, 1);
  v->addLayout(row, 1);

  model_.onChange([this] { scheduleRender(); });
  render();
}

JourneyRoot::~JourneyRoot() { model_.onChange({}); }

void JourneyRoot::scheduleRender() {
  if (renderQueued_) return;
  renderQueued_ = true;
  QTimer::singleShot(0, this, [this] { render(); });
}

void JourneyRoot::render() {
  renderQueued_ = false;
  // The rail.
  auto* railLayout = static_cast<QVBoxLayout*>(rail_->layout());
  while (auto* item = railLayout->takeAt(0)) {
    if (auto* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
  railLayout->setContentsMargins(0, 24, 0, 0);
  railLayout->setSpacing(0);
  const std::array<std::string_view, 6> labels = {W::Rail::welcome, W::Rail::permissions, W::Rail::recoveryKey,
                                                  W::Rail::plugIn,  W::Rail::localModels, W::Rail::sayHello};
  for (std::size_t i = 0; i < allSteps.size(); ++i) {
    const auto m = mark(allSteps[i], model_.screen());
    auto* r = new QWidget(rail_);
    r->setObjectName(QStringLiteral("rail-%1").arg(i));
    r->setProperty("mark", static_cast<int>(m));
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(16, 10, 16, 10);
    h->setSpacing(11);
    h->addWidget(new widgets::StepCircle(static_cast<int>(i) + 1, circleMark(m), inks(), r));
    h->addWidget(label(labels[i], 11.5, markInk(m), r, m == StepMark::current), 1);
    railLayout->addWidget(r);
  }
  railLayout->addStretch(1);

  // The face.
  if (face_) {
    faceArea_->layout()->removeWidget(face_);
    face_->hide();
    face_->setParent(nullptr);  // out of the tree now; it may be inside its own signal
    face_->deleteLater();
  }
  face_ = face();
  faceArea_->layout()->addWidget(face_);

  // A cancel that ended: say what happened when the tray app did not answer, then quit.
  if (model_.cancelled() && !cancelAnswered_) {
    cancelAnswered_ = true;
    const auto outcome = *model_.cancelled();
    if (!outcome.receiptSeen) {
      // "Could not stop the download" only while one could not be stopped.
      const auto title = outcome.passEnded ? W::LocalModels::cancelDoneHereTitle : W::LocalModels::cancelFailedTitle;
      auto* alert = new QMessageBox(QMessageBox::Warning, q(title), q(title), QMessageBox::NoButton, this);
      alert->setObjectName(QStringLiteral("cancel-failed"));
      alert->setInformativeText(QString::fromStdString(cancelFailedText(outcome)));
      alert->addButton(q(W::LocalModels::cancelFailedButton), QMessageBox::AcceptRole);
      alert->setWindowModality(Qt::WindowModal);
      QObject::connect(alert, &QMessageBox::finished, this, [this] {
        if (quit_) quit_();
      });
      alert->open();
    } else if (quit_) {
      quit_();
    }
  }
}

std::string JourneyRoot::confirmText(const std::vector<std::string>& deletes, const std::vector<std::string>& keeps,
                                     const std::vector<std::string>& caveats) {
  std::vector<std::string> lines{std::string(W::LocalModels::confirmBody), ""};
  if (!deletes.empty()) {
    lines.emplace_back(W::LocalModels::confirmDeletes);
    for (const auto& d : deletes) lines.push_back("\u2022 " + d);
  } else {
    lines.emplace_back(W::LocalModels::confirmNothing);
  }
  if (!keeps.empty()) {
    lines.emplace_back("");
    lines.emplace_back(W::LocalModels::confirmKeeps);
    for (const auto& k : keeps) lines.push_back("\u2022 " + k);
  }
  if (!caveats.empty()) {
    lines.emplace_back("");
    for (const auto& c : caveats) lines.push_back(c);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string JourneyRoot::cancelFailedText(const CancelOutcome& outcome) {
  if (!outcome.passEnded) {
    return "The download could not be stopped, so nothing was removed while it runs. Quit Quorvan from the tray, then "
           "open setup and cancel again.";
  }
  std::string out(outcome.writerStopped ? W::LocalModels::cancelFailedBody : W::LocalModels::cancelNoAnswerBody);
  if (outcome.recorder) {
    switch (*outcome.recorder) {
      case RecorderStop::alreadyStopped: out += " " + std::string(W::LocalModels::recorderAlreadyStopped); break;
      case RecorderStop::stoppedWhenAsked: out += " " + std::string(W::LocalModels::recorderStoppedWhenAsked); break;
      case RecorderStop::stoppedByServiceManager:
        out += " " + std::string(W::LocalModels::recorderStoppedByServiceManager);
        break;
      case RecorderStop::couldNotStop: out += " " + std::string(W::LocalModels::recorderNotStopped); break;
    }
  }
  if (outcome.removed.empty()) return out + " Nothing had been installed yet.";
  out += " Removed:";
  for (const auto& r : outcome.removed) out += "\n\u2022 " + r;
  return out;
}

QMessageBox* JourneyRoot::confirmCancel() {
  auto* box = new QMessageBox(QMessageBox::Warning, q(W::LocalModels::confirmTitle), q(W::LocalModels::confirmTitle),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("confirm-cancel"));
  box->setInformativeText(
      QString::fromStdString(confirmText(model_.cancelDeletes(), model_.cancelKeeps(), model_.cancelCaveats())));
  auto* proceed = box->addButton(q(W::LocalModels::confirmProceed), QMessageBox::DestructiveRole);
  // Enter keeps the install going: the cancel quits the whole product.
  box->setDefaultButton(box->addButton(q(W::LocalModels::confirmKeep), QMessageBox::RejectRole));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::buttonClicked, this, [this, proceed](QAbstractButton* b) {
    if (b == proceed) model_.cancelInstall();
  });
  box->open();
  return box;
}

void JourneyRoot::closeWindow(const std::string& tag) {
  QWidget* w = window();
  kit::SetupLog::line("button: " + tag + " \u2014 closing the window (" + (w ? "grabbed" : "NONE") + ")");
  if (w) w->close();
}

QWidget* JourneyRoot::face() {
  auto c = column(faceArea_);
  c.root->setObjectName(QStringLiteral("face-%1").arg(q(name(model_.screen()))));
  auto* p = c.root;
  auto& m = model_;
  const auto permission = [&](std::string_view title, std::vector<std::string_view> paras,
                              std::vector<std::pair<std::string_view, std::string_view>> hints, bool granted,
                              std::string_view badgeText, std::string_view askText, std::function<void()> ask,
                              std::string_view kind) {
    if (const auto marks = PermissionStepper::marks(m.screen(), m.lastGrants())) {
      auto* stepper = new Stepper(*marks, p);
      stepper->setContentsMargins(0, 0, 0, 12);
      c.content->addWidget(stepper);
      c.content->addSpacing(12);
    }
    c.content->addWidget(faceTitle(title, p));
    for (auto para : paras) c.content->addWidget(facePara(para, p));
    for (auto [icon, text] : hints) {
      c.content->addWidget(hintBox(text, icon, p));
      c.content->addSpacing(8);
    }
    if (granted) {
      addFooter(c, badge(badgeText, p));
      auto* next = primaryButton(W::Permission::next, true, [&m] { m.nextFromPermission(); }, p);
      next->setObjectName(QStringLiteral("next"));
      addFooter(c, next);
      return;
    }
    auto* askButton = primaryButton(askText, true, std::move(ask), p);
    askButton->setObjectName(QStringLiteral("ask"));
    addFooter(c, askButton);
    const bool isMic = m.screen() == S::microphone;
    if (isMic && m.lastGrants() && m.lastGrants()->microphoneDenied) {
      auto* refused = label(W::Microphone::refused, 10, Ink::dim, p);
      refused->setObjectName(QStringLiteral("refused"));
      addFooter(c, refused);
    } else if (m.asked().count(std::string(kind))) {
      addFooter(c, spinnerLine(W::Permission::awaiting, p, "awaiting"));
    }
  };
  const auto g = m.lastGrants();
  switch (m.screen()) {
    case S::welcome: {
      c.content->addWidget(eyebrow(W::Rail::welcome, p));
      c.content->addWidget(faceTitle(W::Welcome::title, p));
      c.content->addWidget(facePara(W::Welcome::para1, p));
      c.content->addWidget(facePara(W::Welcome::para2, p));
      auto* terms = new QCheckBox(p);
      terms->setObjectName(QStringLiteral("terms"));
      // Its words are the label beside it (which holds the terms link).
      terms->setAccessibleName(q(W::Welcome::termsTick));
      terms->setChecked(m.agreedToTerms());
      auto* termsRow = new QHBoxLayout();
      termsRow->setSpacing(6);
      termsRow->addWidget(terms);
      auto* termsLabel = label("", 11.5, Ink::text, p);
      termsLabel->setObjectName(QStringLiteral("terms-words"));
      termsLabel->setTextFormat(Qt::RichText);
      QObject::connect(termsLabel, &QLabel::linkActivated, termsLabel, [](const QString& url) { openLink(url); });
      if (const auto termsPage = BrandArt::document(std::string(W::Welcome::termsFile))) {
        termsLabel->setText(QStringLiteral("I agree to the <a style=\"color:%1\" href=\"%2\">terms</a>.")
                                .arg(hex(Ink::accent), QUrl::fromLocalFile(q(*termsPage)).toString(QUrl::FullyEncoded)));
      } else {
        // Without the installed terms there is nothing to open: the words stay plain.
        termsLabel->setTextFormat(Qt::PlainText);
        termsLabel->setText(q(W::Welcome::termsTick));
      }
      termsRow->addWidget(termsLabel, 1);
      new WordsTickTheBox(termsLabel, terms);
      c.content->addSpacing(6);
      c.content->addLayout(termsRow);
      QObject::connect(terms, &QCheckBox::toggled, p, [&m](bool on) { m.setAgreedToTerms(on); });
      // Offered only where this installation can update itself.
      if (m.canUpdate()) {
        auto* updates = new QCheckBox(q(W::Welcome::updatesTick), p);
        updates->setObjectName(QStringLiteral("updates"));
        updates->setChecked(m.autoInstall());
        updates->setStyleSheet(QStringLiteral("color: %1;").arg(hex(Ink::text)));
        c.content->addSpacing(14);
        c.content->addWidget(updates);
        QObject::connect(updates, &QCheckBox::toggled, p, [&m](bool on) { m.setAutoInstall(on); });
      }
      addNotKept(c, m, p);
      if (m.startingAfterTerms()) {
        auto* starting = label(W::Welcome::starting, 11, Ink::dim, p);
        starting->setObjectName(QStringLiteral("starting"));
        c.content->addSpacing(14);
        c.content->addWidget(starting);
      }
      auto* setup = primaryButton(W::Welcome::button, m.agreedToTerms() && !m.startingAfterTerms() && !m.cancelling(),
                                  [&m] { m.beginSetup(); }, p);
      setup->setObjectName(QStringLiteral("setup"));
      addFooter(c, setup);
      break;
    }
    case S::screenRecording:
      permission(W::ScreenRecording::title, {W::ScreenRecording::para1, W::ScreenRecording::para2},
                 {{warningSymbol, W::ScreenRecording::customizeHint}, {ideaSymbol, W::ScreenRecording::hint}},
                 g && g->screenRecording, W::Permission::granted, W::ScreenRecording::button,
                 [&m] { m.askScreenRecording(); }, kit::OnboardingTrigger::screenRecordingKind);
      break;
    case S::accessibility:
      permission(W::Accessibility::title, {W::Accessibility::body}, {{warningSymbol, W::Accessibility::hint}},
                 g && g->accessibility, W::Permission::granted, W::Accessibility::button, [&m] { m.askAccessibility(); },
                 kit::OnboardingTrigger::accessibilityKind);
      break;
    case S::microphone:
      permission(W::Microphone::title, {W::Microphone::body}, {}, g && g->microphone, W::Microphone::granted,
                 W::Microphone::button, [&m] { m.askMicrophone(); }, kit::OnboardingTrigger::microphoneKind);
      if (m.microphoneUnavailable()) {
        auto* missing = label(W::Microphone::missing, 10.5, Ink::dim, p);
        missing->setObjectName(QStringLiteral("no-microphone"));
        missing->setMaximumWidth(470);
        c.content->addWidget(missing);
        auto* skip = quietLink(W::Microphone::skip, [&m] { m.skipMicrophone(); }, p);
        skip->setObjectName(QStringLiteral("skip-microphone"));
        addFooter(c, skip);
      }
      break;
    case S::recoveryKey: {
      c.content->addWidget(faceTitle(W::RecoveryKey::title, p));
      c.content->addWidget(facePara(W::RecoveryKey::para1, p));
      c.content->addWidget(facePara(W::RecoveryKey::para2, p));
      auto* box = panelBox(p, 16, 18);
      box->setObjectName(QStringLiteral("words"));
      box->setMaximumWidth(470);
      const auto& read = m.lastPhrase();
      if (!read) {
        auto* h = new QHBoxLayout(box);
        h->addWidget(spinnerLine(W::RecoveryKey::reading, box, "reading"));
      } else if (const auto* failed = std::get_if<RecoveryFailed>(&*read)) {
        auto* h = new QHBoxLayout(box);
        h->addWidget(symbol(warningSymbol, 13, Ink::accent, box), 0, Qt::AlignTop);
        auto* msg = label(failed->message, 11, Ink::muted, box);
        msg->setObjectName(QStringLiteral("phrase-failed"));
        h->addWidget(msg, 1);
      } else {
        auto* grid = new QGridLayout(box);
        grid->setVerticalSpacing(10);
        const auto& words = std::get<RecoveryWords>(*read).words;
        for (std::size_t i = 0; i < words.size(); ++i) {
          auto* cell = new QWidget(box);
          auto* h = new QHBoxLayout(cell);
          h->setContentsMargins(0, 0, 0, 0);
          h->setSpacing(8);
          auto* n = label(std::to_string(i + 1), 9, Ink::dim, cell);
          n->setFixedWidth(18);
          n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
          h->addWidget(n);
          auto* w = label(words[i], 13, Ink::text, cell, true);
          w->setObjectName(QStringLiteral("word"));
          QFont f = w->font();
          f.setFamily(QStringLiteral("monospace"));
          w->setFont(f);
          h->addWidget(w, 1);
          grid->addWidget(cell, static_cast<int>(i / 3), static_cast<int>(i % 3));
        }
      }
      c.content->addWidget(box);
      c.content->addSpacing(14);
      c.content->addWidget(hintBox(W::RecoveryKey::hint, ideaSymbol, p));
      if (read && std::holds_alternative<RecoveryWords>(*read)) {
        auto* tick = new QCheckBox(q(W::RecoveryKey::tick), p);
        tick->setObjectName(QStringLiteral("wrote-it-down"));
        tick->setChecked(m.wroteItDown());
        tick->setStyleSheet(QStringLiteral("color: %1;").arg(hex(Ink::text)));
        QObject::connect(tick, &QCheckBox::toggled, p, [&m](bool on) { m.setWroteItDown(on); });
        c.content->addSpacing(6);
        c.content->addWidget(tick);
      }
      addNotKept(c, m, p);
      auto* next = primaryButton(W::RecoveryKey::next, JourneyModel::recoveryNextEnabled(read, m.wroteItDown()),
                                 [&m] { m.continueFromRecoveryKey(); }, p);
      next->setObjectName(QStringLiteral("next"));
      addFooter(c, next);
      break;
    }
    case S::plugIn: {
      c.content->addWidget(eyebrow(W::PlugIn::eyebrow, p));
      c.content->addWidget(faceTitle(W::PlugIn::title, p));
      c.content->addWidget(facePara(W::PlugIn::body, p));
      auto& connect = m.connect();
      if (connect.error()) {
        auto* err = label(*connect.error(), 10, Ink::dim, p);
        err->setObjectName(QStringLiteral("connect-error"));
        c.content->addWidget(err);
      }
      for (const auto& app : connect.apps()) {
        auto* row = panelBox(p, 9, 15);
        row->setMaximumWidth(520);
        row->setObjectName(QString::fromStdString("app-" + app.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // The agent's mark, in the journey's green once wired.
        const bool wired = app.state == connectors::ConnectorState::connected;
        QColor ink = wired ? QColor::fromRgbF(static_cast<float>(settings::ConnectedAppsTile::top.red),
                                              static_cast<float>(settings::ConnectedAppsTile::top.green),
                                              static_cast<float>(settings::ConnectedAppsTile::top.blue))
                           : QColor(Qt::white);
        ink.setAlphaF(wired ? 0.9f : 0.55f);
        auto* mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("mark"));
        mark->setFixedSize(23, 23);
        mark->setAlignment(Qt::AlignCenter);
        mark->setPixmap(settings::BrandArt::rowIcon(app.id, app.symbol, 19, ink, row->devicePixelRatioF()));
        h->addWidget(mark);
        h->addSpacing(12);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        const bool on = app.state == connectors::ConnectorState::connected;
        // Why the switch cannot be turned on (the app is not installed, nothing to point
        // it at), on the name's line at its end, so that every row keeps to two lines and
        // the face fits; and what the app's settings said when the last change was refused.
        const auto why = connect.unavailable(app);
        auto* top = new QHBoxLayout();
        top->setSpacing(10);
        auto* name = label(app.name, 11.5, Ink::text, row, true);
        name->setWordWrap(false);
        top->addWidget(name);
        top->addStretch(1);
        if (why && !on && !app.busy) {
          auto* l = label(*why, 10, Ink::muted, row);
          l->setObjectName(QStringLiteral("unavailable"));
          l->setWordWrap(false);
          top->addWidget(l, 0, Qt::AlignBottom);
        }
        texts->addLayout(top);
        texts->addWidget(label(app.detail, 10, Ink::dim, row));
        if (app.refusal) {
          auto* l = label("Could not plug in. " + *app.refusal, 10, Ink::accent, row);
          l->setObjectName(QStringLiteral("refusal"));
          texts->addWidget(l);
        }
        h->addLayout(texts, 1);
        h->addSpacing(12);
        auto* sw = new QCheckBox(row);
        sw->setObjectName(QStringLiteral("switch"));
        sw->setAccessibleName(q("Plug in " + app.name));
        sw->setChecked(on);
        // A connected app can always be unplugged; one that cannot be plugged in stays off.
        sw->setEnabled(!app.busy && (on || !why));
        const std::string id = app.id;
        QObject::connect(sw, &QCheckBox::clicked, p, [&m, id](bool want) { m.setWired(id, want); });
        h->addWidget(sw);
        c.content->addWidget(row);
        c.content->addSpacing(6);
      }
      if (m.aiWired()) {
        auto* next = primaryButton(W::PlugIn::continueButton, true, [&m] { m.continueToLocalModels(); }, p);
        next->setObjectName(QStringLiteral("next"));
        addFooter(c, next);
      } else {
        // Without an app plugged in the journey still goes on: an AI can be plugged in
        // later from the settings window.
        bool anyInstalled = false;
        for (const auto& app : connect.apps()) anyInstalled = anyInstalled || app.state != connectors::ConnectorState::notFound;
        auto* way = label(W::PlugIn::noAppLine(anyInstalled), 10, Ink::dim, p);
        way->setObjectName(QStringLiteral("no-app"));
        way->setMaximumWidth(520);
        c.content->addSpacing(6);
        c.content->addWidget(way);
        auto* skip = quietLink(W::PlugIn::skip, [&m] { m.continueToLocalModels(); }, p);
        skip->setObjectName(QStringLiteral("skip"));
        addFooter(c, skip);
      }
      auto* all = quietLink(W::PlugIn::selectAll, [&m] { m.selectAll(); }, p);
      all->setObjectName(QStringLiteral("select-all"));
      addFooter(c, all);
      auto* none = quietLink(W::PlugIn::unselectAll, [&m] { m.unselectAll(); }, p);
      none->setObjectName(QStringLiteral("unselect-all"));
      addFooter(c, none);
      break;
    }
    case S::localModels: {
      const auto& progress = m.lastProgress();
      const bool alive = progress && progress->writerAlive();
      c.content->addWidget(faceTitle(W::LocalModels::title, p));
      c.content->addWidget(facePara(LocalModelsScreen::body(progress, alive), p));
      if (progress) {
        for (const auto& r : progress->downloadRows()) {
          const auto f = LocalModelsScreen::face(r, alive);
          const bool done = r.isDone();
          auto* box = panelBox(p, 8, 14);
          box->setMaximumWidth(470);
          box->setObjectName(QString::fromStdString("row-" + r.id));
          auto* v = new QVBoxLayout(box);
          v->setContentsMargins(0, 0, 0, 0);
          v->setSpacing(6);
          auto* top = new QHBoxLayout();
          top->addWidget(label(LocalModelsScreen::name(r), 11, Ink::text, box, true));
          top->addStretch(1);
          auto* state = label(LocalModelsScreen::rowLine(f), 10, done ? Ink::ok : Ink::muted, box);
          state->setObjectName(QStringLiteral("state"));
          state->setWordWrap(false);
          top->addWidget(state);
          v->addLayout(top);
          v->addWidget(new widgets::SegmentBar({{LocalModelsScreen::fraction(f), done ? Ink::ok : Ink::accent, 1.0}}, 5,
                                               Ink::line, box));
          c.content->addWidget(box);
          c.content->addSpacing(6);
        }
      }
      if (const auto total = LocalModelsScreen::totalLine(progress, alive)) {
        std::string line = *total;
        if (const auto e = m.estimate()) line += " " + LocalModelsScreen::estimateLine(*e);
        auto* totals = label(line, 10.5, Ink::muted, p);
        totals->setObjectName(QStringLiteral("totals"));
        c.content->addSpacing(4);
        c.content->addWidget(totals);
      }
      c.content->addSpacing(10);
      c.content->addWidget(hintBox(LocalModelsScreen::hint(progress, m.appBytes()), ideaSymbol, p));
      auto* cont = primaryButton(W::LocalModels::continueButton, true, [&m] { m.continueToSayHello(); }, p);
      cont->setObjectName(QStringLiteral("continue"));
      addFooter(c, cont);
      break;
    }
    case S::sayHello: {
      if (m.finishesWithoutAI()) {
        c.content->addWidget(eyebrow(W::SayHello::eyebrow, p));
        c.content->addWidget(faceTitle(W::SayHello::noAppTitle, p));
        auto* body = facePara(W::SayHello::noAppBody, p);
        body->setObjectName(QStringLiteral("no-app-line"));
        c.content->addWidget(body);
        auto* finish = primaryButton(W::SayHello::finishButton, true,
                                     [this, &m] {
                                       if (m.finishWithoutAI()) closeWindow("finish setup with no AI app");
                                     },
                                     p);
        finish->setObjectName(QStringLiteral("finish-setup"));
        addFooter(c, finish);
        break;
      }
      c.content->addWidget(eyebrow(W::SayHello::eyebrow, p));
      c.content->addWidget(faceTitle(W::SayHello::title, p));
      const std::array<std::array<std::string_view, 2>, 2> steps = {
          {{W::SayHello::stepOne, W::SayHello::stepOneSub}, {W::SayHello::stepTwo, W::SayHello::stepTwoSub}}};
      c.content->addSpacing(16);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        auto* card = panelBox(p, 16, 18);
        card->setMaximumWidth(520);
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(16);
        auto* n = label(std::to_string(i + 1), 13, Ink::accentInk, card, true);
        n->setFixedSize(34, 34);
        n->setAlignment(Qt::AlignCenter);
        n->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 17px;").arg(hex(Ink::accentInk), hex(Ink::accent)));
        h->addWidget(n);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(3);
        texts->addWidget(label(steps[i][0], 13, Ink::text, card, true));
        texts->addWidget(label(steps[i][1], 11, Ink::muted, card));
        h->addLayout(texts, 1);
        c.content->addWidget(card);
        c.content->addSpacing(10);
      }
      c.content->addSpacing(24);
      c.content->addWidget(symbolLine(W::SayHello::bothLine, 12.5, Ink::muted, p));
      if (m.canFinish()) {
        auto* close = primaryButton(W::SayHello::closeButton, true, [this] { closeWindow("close setup"); }, p);
        close->setObjectName(QStringLiteral("close-setup"));
        addFooter(c, close);
        auto* got = label(W::SayHello::receivedLine, 10, Ink::ok, p);
        got->setObjectName(QStringLiteral("received"));
        addFooter(c, got);
      } else {
        auto* wait = primaryButton(W::SayHello::waitingButton, false, {}, p);
        wait->setObjectName(QStringLiteral("your-move"));
        addFooter(c, wait);
        addFooter(c, spinnerLine(W::SayHello::listeningLine, p, "listening"));
      }
      break;
    }
    case S::warming: {
      c.content->addWidget(eyebrow(W::SayHello::eyebrow, p));
      auto* row = new QHBoxLayout();
      row->setSpacing(12);
      auto* spin = new QProgressBar(p);
      spin->setRange(0, 0);
      spin->setFixedSize(16, 6);
      row->addWidget(spin);
      row->addWidget(faceTitle(W::Warming::line, p), 1);
      c.content->addLayout(row);
      break;
    }
    case S::done: {
      c.content->addWidget(eyebrow(W::Done::eyebrow, p));
      c.content->addWidget(faceTitle(W::Done::title, p));
      c.content->addWidget(facePara(W::Done::body, p));
      auto* quit = primaryButton(W::Done::quitButton, true, [this] { closeWindow("quit setup"); }, p);
      quit->setObjectName(QStringLiteral("quit-setup"));
      addFooter(c, quit);
      break;
    }
  }
  // A way out at every step until the setup is done: Cancel install asks, naming all it
  // takes back, and takes back all the install made so far.
  if (m.screen() != S::done) {
    auto* cancel = secondaryButton(W::LocalModels::cancelButton, [this] { confirmCancel(); }, p);
    cancel->setObjectName(QStringLiteral("cancel-install"));
    cancel->setEnabled(!m.cancelling());
    addFooter(c, cancel);
  }
  return c.root;
}

JourneyWindow::JourneyWindow(MakeModel makeModel, std::function<void(bool)> visible, std::function<void()> quit)
    : makeModel_(std::move(makeModel)), visible_(std::move(visible)), quit_(std::move(quit)) {
  setWindowTitle(q(W::windowTitle));
  setObjectName(QStringLiteral("journey-window"));
  setFixedSize(800, 620);
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
}

void JourneyWindow::followDaemon(DaemonPulse& pulse) {
  // Over the window's top strip rather than in its layout: the window's size is fixed.
  banner_ = new DaemonBanner(pulse, {}, this);
  banner_->setFixedWidth(width());
  banner_->adjustSize();
  banner_->move(0, 0);
  banner_->raise();
}

void JourneyWindow::hideEvent(QHideEvent* event) {
  // A hide without a close (minimised, unmapped by the window manager) is logged too:
  // a window that vanishes leaves a line saying how.
  if (event->spontaneous()) kit::SetupLog::line("journey window: hidden by the window system (minimised or unmapped)");
  QWidget::hideEvent(event);
}

JourneyWindow::~JourneyWindow() {
  if (model_) model_->stop();
  delete root_;
  root_ = nullptr;
}

void JourneyWindow::present(bool front) {
  switch (kit::WindowDoor::journeyDoor(model_ != nullptr, isVisible() || isMinimized(), front)) {
    case kit::WindowDoor::JourneyDoorAction::build:
    case kit::WindowDoor::JourneyDoorAction::refresh:
      // Built, or shown again after a close: a fresh model (no waiting lines), fronted.
      if (root_) {
        layout()->removeWidget(root_);
        delete root_;
        root_ = nullptr;
      }
      if (model_) model_->stop();
      model_ = makeModel_();
      root_ = new JourneyRoot(*model_, quit_, this);
      layout()->addWidget(root_);
      if (!isVisible()) placeOnScreen(this, width(), height());
      if (banner_) {
        // Across the window as placed (a small screen may have narrowed it), above the new face.
        banner_->setFixedWidth(width());
        banner_->adjustSize();
        banner_->raise();
      }
      show();
      raise();
      activateWindow();
      if (visible_) visible_(true);
      model_->start();
      return;
    case kit::WindowDoor::JourneyDoorAction::front:
      if (isMinimized()) showNormal();
      raise();
      activateWindow();
      return;
    case kit::WindowDoor::JourneyDoorAction::nothing:
      return;
  }
}

void JourneyWindow::closeEvent(QCloseEvent* event) {
  // Why the window ends, for the setup log: the window system (its close button, the
  // window manager, the session) or this program (a button of the journey, a quit).
  kit::SetupLog::line(std::string("journey window: closed by ") +
                      (event->spontaneous() ? "the window system (its close button or the window manager)"
                                            : "Quorvan itself") +
                      (model_ ? " on the " + std::string(name(model_->screen())) + " face" : std::string()));
  if (model_) model_->stop();
  if (visible_) visible_(false);
  QWidget::closeEvent(event);
}

}  // namespace quorvan::settings
