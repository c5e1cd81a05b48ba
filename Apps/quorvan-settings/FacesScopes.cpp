#include <algorithm>

#include <QHBoxLayout>
#include <QScrollBar>
#include <QGridLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "QuorvanFoundations/Text.h"
#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanEditorFaces/EditorMigrationWriter.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanWidgets/EmphasisLabel.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::faces {

namespace R = widgets::Roles;

namespace {

QLineEdit* labelled(QVBoxLayout* v, const std::string& label, const char* name, QWidget* parent) {
  auto* box = new QVBoxLayout();
  box->setSpacing(4);
  box->addWidget(text(label, 13, Ink::secondary));
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setAccessibleName(q(label));
  field->setFont(R::font(15, QFont::Normal, true));
  box->addWidget(field);
  v->addLayout(box);
  return field;
}

// Maps a folder to a scope through the face's save action; stays open on a refusal.
class MapFolderSheet : public QDialog {
 public:
  using SaveAction = std::function<void(const std::string& folder, const std::string& path,
                                        std::function<void(EditorWriteOutcome)> done)>;
  MapFolderSheet(const std::string& title, const std::string& scope, const std::string& explain, SaveAction save,
                 QWidget* parent)
      : QDialog(parent), save_(std::move(save)) {
    setObjectName("mapFolderSheet");
    setFixedWidth(520);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(22, 22, 22, 22);
    v->setSpacing(14);
    v->addWidget(text(title, 15, Ink::primary, QFont::DemiBold));
    v->addWidget(text(explain, 13, Ink::tertiary));
    path_ = labelled(v, "Scope path", "pathField", this);
    folder_ = labelled(v, "Folder", "folderField", this);
    path_->setText(q(scope));
    refusal_ = text("", 13, Ink::secondary);
    refusal_->setObjectName("refusal");
    refusal_->hide();
    v->addWidget(refusal_);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    map_ = new QPushButton("Map", this);
    map_->setObjectName("map");
    cancel_->setAutoDefault(false);
    map_->setAutoDefault(false);
    row->addWidget(cancel_);
    row->addWidget(map_);
    v->addLayout(row);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(map_, &QPushButton::clicked, this, [this] { commit(); });
    QObject::connect(path_, &QLineEdit::textChanged, this, [this] { refresh(); });
    QObject::connect(folder_, &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
  }

 private:
  void refresh() {
    map_->setEnabled(!busy_ && !folder_->text().isEmpty() && !path_->text().isEmpty());
    cancel_->setEnabled(!busy_);
  }
  void commit() {
    busy_ = true;
    refresh();
    std::weak_ptr<bool> alive = alive_;
    save_(s(folder_->text()), s(path_->text()), [this, alive](EditorWriteOutcome o) {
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
  SaveAction save_;
  QLineEdit* path_;
  QLineEdit* folder_;
  QLabel* refusal_;
  QPushButton* map_;
  QPushButton* cancel_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A path cut in its middle where the sheet runs out of room, so paths that share a long
// beginning still show the ends that tell them apart; the tooltip holds all of it.
class MiddleElidedPath : public QLabel {
 public:
  MiddleElidedPath(const std::string& path, const QColor& ink, double points = 13,
                   QSizePolicy::Policy policy = QSizePolicy::Ignored)
      : full_(q(path)) {
    setObjectName("previewPath");
    setFont(R::font(points, QFont::Normal, true));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ink);
    setPalette(p);
    setToolTip(full_);
    setAccessibleName(full_);
    setSizePolicy(policy, QSizePolicy::Preferred);
    setText(full_);
  }
  const QString& full() const { return full_; }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  // As wide as the whole path, whatever is shown now: a cut path grows back with room.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin() + 4, QLabel::sizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, width());
    if (shown != text()) setText(shown);
  }

 private:
  QString full_;
};

// Plans a rename or retirement, previews it as the user types, and hands it over.
class MigrationSheet : public QDialog {
 public:
  using Build = std::function<EditorScopeMigration(const std::vector<EditorScopeRow>&, const std::string&,
                                                   const std::string&)>;
  // The sheet plans over the store's board as it is now: it reads it at every change of
  // the store (a move applied meanwhile, the board read again as the sheet opened), so
  // its summary never counts memories that have since moved.
  MigrationSheet(const std::string& title, std::string scope, const std::string& label, const std::string& proposed,
                 EditorStore& store, Build build, std::function<void(const EditorScopeMigration&)> write,
                 QWidget* parent)
      : QDialog(parent), scope_(std::move(scope)), store_(store), board_(store.scopeBoard()), build_(std::move(build)),
        write_(std::move(write)) {
    setObjectName("migrationSheet");
    setFixedWidth(560);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(22, 22, 22, 22);
    v->setSpacing(14);
    v->addWidget(text(title, 15, Ink::primary, QFont::DemiBold));
    destination_ = labelled(v, label, "destinationField", this);
    destination_->setText(q(proposed));
    summary_ = text("", 15, Ink::secondary);
    summary_->setObjectName("summary");
    v->addWidget(summary_);
    refusal_ = text("", 13, Ink::secondary);
    refusal_->setObjectName("refusal");
    refusal_->hide();
    v->addWidget(refusal_);
    preview_ = new QScrollArea(this);
    preview_->setWidgetResizable(true);
    preview_->setFrameShape(QFrame::NoFrame);
    // Paths are cut to the sheet's width: a sideways scroll bar would only cover the last row.
    preview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(preview_);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    writeButton_ = new QPushButton("Write migration script", this);
    writeButton_->setObjectName("writeScript");
    cancel->setAutoDefault(false);
    writeButton_->setAutoDefault(false);
    row->addWidget(cancel);
    row->addWidget(writeButton_);
    v->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(writeButton_, &QPushButton::clicked, this, [this] {
      if (auto m = migration()) write_(*m);
      accept();
    });
    QObject::connect(destination_, &QLineEdit::textChanged, this, [this] { refresh(); });
    token_ = store_.observe([this] {
      if (store_.scopeBoard() == board_) return;
      board_ = store_.scopeBoard();
      refresh();
    });
    refresh();
  }
  ~MigrationSheet() override { store_.unobserve(token_); }

 private:
  std::optional<EditorScopeMigration> migration() const {
    if (destination_->text().isEmpty()) return std::nullopt;
    return build_(board_, scope_, s(destination_->text()));
  }
  void refresh() {
    auto m = migration();
    writeButton_->setEnabled(m.has_value() && !m->refusal);
    summary_->setVisible(m.has_value() && !m->refusal);
    refusal_->setVisible(m && m->refusal);
    preview_->setVisible(m.has_value());
    if (!m) return;
    summary_->setText(q(m->summary()));
    if (m->refusal) refusal_->setText(q(*m->refusal));
    auto* list = new QWidget();
    auto* grid = new QGridLayout(list);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(rowSpacing);
    // Clear of the scroll bar, which takes its room from the rows' right edge.
    grid->setContentsMargins(0, 0, 6, 0);
    // One column each (the paths share what is left), so a count and its mark stand
    // at the same place on every row, marked or not.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    int rowHeight = 0;
    for (std::size_t i = 0; i < m->affected.size(); ++i) {
      const int at = static_cast<int>(i);
      // Long paths are cut in the middle within the sheet instead of running past its edge.
      auto* from = new MiddleElidedPath(m->affected[i].path, inkColour(Ink::primary));
      grid->addWidget(from, at, 0);
      grid->addWidget(text("\u2192", 13, Ink::quaternary, QFont::Normal, false, false), at, 1);
      grid->addWidget(new MiddleElidedPath(m->destinations[i], inkColour(Ink::accent)), at, 2);
      grid->addWidget(text(quorvan::text::grouped(memoryCount(m->affected[i])), 12, Ink::tertiary, QFont::Normal, false, false),
                      at, 3, Qt::AlignRight);
      rowHeight = std::max(rowHeight, from->sizeHint().height());
      if (i < m->merges.size() && m->merges[i]) {
        // Its memories join those of a scope that is already there.
        auto* merges = text("merges", 12, Ink::accent, QFont::DemiBold, false, false);
        merges->setObjectName("mergeMark");
        merges->setToolTip(q(m->destinations[i] + " already holds memories: these join them."));
        merges->setAccessibleName(q("merges into " + m->destinations[i]));
        grid->addWidget(merges, at, 4);
      }
    }
    grid->setRowStretch(static_cast<int>(m->affected.size()), 1);
    preview_->setWidget(list);
    preview_->verticalScrollBar()->setSingleStep(rowHeight + rowSpacing);
    // The preview shows every row up to its bound, and past it as many whole rows as fit
    // (none cut at its foot), the rest a scroll away. The sheet grows to the summary's
    // wrapped height and to that preview, so none of it is cut: a wrapped label's height
    // is asked for at the width it has, not guessed from its one-line hint.
    const int pitch = rowHeight + rowSpacing;
    const int rows = static_cast<int>(m->affected.size());
    const int whole = std::max(1, (previewBound + rowSpacing) / std::max(1, pitch));
    const int tall = std::min(rows, whole) * pitch - rowSpacing;
    preview_->setFixedHeight(std::max(0, tall));
    const int inner = width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    for (QLabel* words : {summary_, refusal_})
      words->setMinimumHeight(words->isVisibleTo(this) ? std::max(0, words->heightForWidth(inner)) : 0);
    layout()->activate();
    adjustSize();
  }
  // The preview's bound: a sheet of a retire that moves a hundred scopes still fits a
  // 1280x800 desktop with its summary and buttons.
  static constexpr int previewBound = 220;
  static constexpr int rowSpacing = 3;
  std::string scope_;
  EditorStore& store_;
  int token_ = -1;
  std::vector<EditorScopeRow> board_;
  Build build_;
  std::function<void(const EditorScopeMigration&)> write_;
  QLineEdit* destination_;
  QLabel* summary_;
  QLabel* refusal_;
  QScrollArea* preview_;
  QPushButton* writeButton_;
};

}  // namespace

std::string ScopesFaceView::EditorMigrationWriterFolder() { return EditorMigrationWriter::directory(); }
std::optional<std::string> ScopesFaceView::EditorMigrationWriterCommand() { return EditorMigrationWriter::mcpCommand(); }

ScopesFaceView::ScopesFaceView(EditorStore& store, QWidget* parent)
    : FacePage(store, parent), seenGeneration_(store.generation()) {
  setObjectName("scopesFace");
  // Agents and the scope scripts move memories while the face shows: each time the store
  // moved, the board is read again, so the face lists what is filed now.
  token_ = store_.observe([this] {
    if (store_.generation() == seenGeneration_) return;
    seenGeneration_ = store_.generation();
    if (isVisible()) store_.refreshScopeBoard();
  });
  redraw();
}

ScopesFaceView::~ScopesFaceView() { store_.unobserve(token_); }

// The board is read again each time the face comes on screen: scopes filed since (or
// while the daemon was away) show without reopening the window.
void ScopesFaceView::showEvent(QShowEvent* e) {
  FacePage::showEvent(e);
  store_.refreshScopeBoard();
}

void ScopesFaceView::select(const std::string& path) {
  if (selected_ == path) {
    selected_.reset();
  } else {
    selected_ = path;
  }
  scheduleRedraw();
}

void ScopesFaceView::writeScript(const EditorScopeMigration& migration) {
  scriptError_.reset();
  scriptPath_.reset();
  auto day = EditorMigrationWriter::today(engine::WallClock::now());
  auto outcome = EditorMigrationWriter::write(migration, day, scriptFolder, mcp);
  if (outcome.ok) {
    scriptPath_ = outcome.words;
  } else {
    scriptError_ = outcome.words;
  }
  scheduleRedraw();
}

QDialog* ScopesFaceView::openSheet(const std::string& identity) {
  auto colon = identity.find(':');
  std::string kind = identity.substr(0, colon);
  std::string path = colon == std::string::npos ? "" : identity.substr(colon + 1);
  QDialog* sheet = nullptr;
  std::weak_ptr<bool> alive = alive_;
  auto save = [this, alive](const std::string& folder, const std::string& scope,
                            std::function<void(EditorWriteOutcome)> done) {
    store_.mapFolder(folder, scope, [this, alive, done](EditorWriteOutcome o) {
      if (!alive.expired()) {
        lastWrite_ = o;
        scheduleRedraw();
      }
      done(o);
    });
  };
  auto write = [this](const EditorScopeMigration& m) { writeScript(m); };
  if (kind == "map") {
    sheet = new MapFolderSheet("Map a folder to " + path, path,
                               "Work done in this folder files its memories at " + path + ".", save, this);
  } else if (kind == "new") {
    sheet = new MapFolderSheet("New scope", "",
                               "A scope exists once something points at it. Name the path and the folder that maps to "
                               "it; Quorvan files memories from that folder here from now on.",
                               save, this);
  } else if (kind == "rename") {
    sheet = new MigrationSheet("Rename " + path, path, "New path", "", store_,
                               [](const auto& b, const auto& from, const auto& to) {
                                 return EditorScopeMigration::rename(b, from, to);
                               },
                               write, this);
  } else if (kind == "retire") {
    sheet = new MigrationSheet("Retire " + path, path, "Move its contents to", EditorScopePaths::parent(path),
                               store_,
                               [](const auto& b, const auto& sc, const auto& to) {
                                 return EditorScopeMigration::retire(b, sc, to);
                               },
                               write, this);
  }
  if (!sheet) return nullptr;
  // What the sheet plans over is read afresh as it opens (a move may have been applied
  // since the face last read the board); the sheet follows the board when it arrives.
  if (kind == "rename" || kind == "retire") store_.refreshScopeBoard();
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  return sheet;
}

void ScopesFaceView::redraw() {
  clearColumn();
  auto* col = column();
  auto* header = new QWidget();
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(text("Every scope Quorvan knows, with what is filed there and which folders point at it.", 13,
                    Ink::tertiary));
  h->addStretch(1);
  auto board = directoryOrdered(store_.scopeBoard());
  // A board nobody could read is no empty board: nothing is offered on it until it is.
  const bool unread = board.empty() && (store_.storeError() || !store_.scopeBoardRead());
  if (!unread) {
    auto* add = plainButton("+ New scope", 13, Ink::accent);
    add->setObjectName("newScope");
    QObject::connect(add, &QPushButton::clicked, this, [this] { openSheet("new"); });
    h->addWidget(add);
  }
  col->addWidget(header);
  if (lastWrite_) col->addWidget(strip(lastWrite_->words, !lastWrite_->ok));
  if (scriptPath_)
    col->addWidget(strip("Migration script written to " + *scriptPath_ +
                             ". Read it, then run it \u2014 the Editor never performs a scope move itself.",
                         false));
  if (scriptError_) col->addWidget(strip(*scriptError_, true));
  if (board.empty() && store_.storeError()) {
    auto* l = text("The scopes can\u2019t be read right now: " + *store_.storeError() +
                       " They show here as soon as Quorvan answers.",
                   15, Ink::tertiary);
    l->setObjectName("scopesUnread");
    col->addWidget(l);
  } else if (board.empty() && !store_.scopeBoardRead()) {
    auto* l = text("Reading your scopes\u2026", 15, Ink::tertiary);
    l->setObjectName("scopesUnread");
    col->addWidget(l);
  } else if (board.empty())
    col->addWidget(text("No scopes yet. A scope comes into being when a folder maps to it or a memory is filed at it.",
                        15, Ink::tertiary));
  for (const auto& row : board) {
    auto* button = new QPushButton();
    button->setFlat(true);
    button->setObjectName(q("scope:" + row.path));
    button->setAccessibleName(q(row.path));
    button->setCursor(Qt::PointingHandCursor);
    auto* r = new QHBoxLayout(button);
    r->setContentsMargins(static_cast<int>(16 * editor::treeIndent(board, row)), 3, 0, 3);
    r->setSpacing(12);
    bool picked = selected_ == row.path;
    // A long path gives way first to the folders, then is cut in its middle with an
    // ellipsis, so sibling paths that share a long beginning still show the ends that tell
    // them apart; the tooltip and the accessible name hold all of it.
    auto* path = new MiddleElidedPath(row.path, inkColour(picked ? Ink::accent : Ink::primary), 15,
                                      QSizePolicy::Preferred);
    path->setObjectName("scopePath");
    r->addWidget(path, 0);
    r->addWidget(text(quorvan::text::grouped(memoryCount(row)), 13, Ink::secondary, QFont::Normal, false, false));
    std::string kinds;
    for (std::size_t i = 0; i < row.kinds.size() && i < 3; ++i)
      kinds += (i ? " \u00B7 " : "") + row.kinds[i].name + " " + quorvan::text::grouped(row.kinds[i].count);
    r->addWidget(text(kinds, 12, Ink::quaternary, QFont::Normal, false, false));
    std::string folders;
    for (std::size_t i = 0; i < row.folders.size(); ++i) folders += (i ? ", " : "") + row.folders[i];
    // A long list of folders ends in an ellipsis where the row runs out; the tooltip and
    // the accessible name hold all of it.
    auto* mapped = new widgets::EmphasisLabel(q(folders.empty() ? "\u2014" : folders), {}, R::font(12, QFont::Normal, true),
                                              inkColour(Ink::tertiary));
    mapped->setObjectName("scopeFolders");
    mapped->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    mapped->setToolTip(q(folders));
    mapped->setAccessibleName(q(folders));
    r->addWidget(mapped, 1);
    button->setMinimumHeight(r->sizeHint().height());
    QObject::connect(button, &QPushButton::clicked, this, [this, path = row.path] { select(path); });
    col->addWidget(button);
  }
  if (selected_) {
    auto* actions = new QWidget();
    auto* a = new QHBoxLayout(actions);
    a->setContentsMargins(0, 6, 0, 0);
    a->setSpacing(10);
    auto door = [&](const std::string& title, std::string identity) {
      auto* b = new QPushButton(q(title));
      b->setObjectName(q(identity.substr(0, identity.find(':'))));
      QObject::connect(b, &QPushButton::clicked, this, [this, identity] { openSheet(identity); });
      a->addWidget(b);
    };
    door("Map folder\u2026", "map:" + *selected_);
    // The root holds every scope: it is never renamed or retired.
    if (*selected_ != "/") {
      door("Rename\u2026 (writes a script)", "rename:" + *selected_);
      door("Retire\u2026 (writes a script)", "retire:" + *selected_);
    }
    a->addStretch(1);
    col->addWidget(actions);
  }
  col->addStretch(1);
}

}  // namespace quorvan::faces
