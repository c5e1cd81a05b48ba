// The memory editor's faces as Qt widgets: thin views over the plain face models and
// the editor store. Each view redraws from its model after every change the model or
// the store announces, and forwards clicks, typing and keys to the model. GUI thread.
#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorStore.h"
#include "QuorvanEditorFaces/EditorMeetings.h"
#include "QuorvanEditorFaces/EditorMemoryFace.h"
#include "QuorvanEditorFaces/EditorMoments.h"
#include "QuorvanEditorFaces/EditorRulesFace.h"
#include "QuorvanEditorFaces/EditorRunSheet.h"
#include "QuorvanEditorFaces/EditorScopesModel.h"

class QVBoxLayout;
class QScrollArea;
class QLabel;
class QPushButton;
class QLineEdit;
class QPlainTextEdit;

namespace quorvan::widgets {
class PopoverPanel;
}

class QTimer;
class QListView;

namespace quorvan::faces {

class MemoryCardsModel;
struct MemoryCard;

using namespace quorvan::editor;

// A vertical page that is emptied and filled again on every redraw.
class FacePage : public QWidget {
 public:
  explicit FacePage(EditorStore& store, QWidget* parent = nullptr);
  ~FacePage() override;

 protected:
  // The column the page's content goes into, emptied at each redraw.
  QVBoxLayout* column() const { return column_; }
  void clearColumn();
  virtual void redraw() = 0;
  void scheduleRedraw();
  QScrollArea* scrollArea() const { return scroll_; }
  EditorStore& store_;

 private:
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  int token_ = -1;
  bool pending_ = false;
};

// ---- the rules face ----

// One rule line, with its pencil and in-place editor.
class RuleRowView : public QWidget {
 public:
  using Commit = std::function<void(const std::string& from, const std::string& to,
                                    std::function<void(EditorWriteOutcome)> done)>;
  RuleRowView(EditorRuleLine line, bool editable, Commit commit, QWidget* parent = nullptr);
  bool editing() const { return editing_; }

 private:
  void build();
  void save();
  EditorRuleLine line_;
  bool editable_;
  Commit commit_;
  bool editing_ = false;
  bool busy_ = false;
  std::string draft_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The sheet that adds a rule: the rule, its reason and where it is delivered.
class RuleComposerView : public QDialog {
 public:
  using Save = std::function<void(const std::string& text, const std::string& why, const EditorRulePlacement&,
                                  std::function<void(EditorWriteOutcome)> done)>;
  RuleComposerView(std::string scope, std::vector<std::string> known, Save save, QWidget* parent = nullptr);

 private:
  void refresh();
  void commit();
  std::vector<std::string> known_;
  Save save_;
  std::optional<EditorRulePlacement> pick_;
  std::string invented_;
  bool busy_ = false;
  QPlainTextEdit* text_ = nullptr;
  QPlainTextEdit* why_ = nullptr;
  QLineEdit* inventedField_ = nullptr;
  QLabel* refusal_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<std::pair<std::optional<EditorRulePlacement>, QPushButton*>> choices_;
  QPushButton* newChoice_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class RulesFaceView : public FacePage {
 public:
  RulesFaceView(EditorStore& store, std::string scope, std::string term, QWidget* parent = nullptr);
  RulesFaceModel& model() { return *model_; }
  // Opens the composer sheet ("+ New rule").
  void compose();
  RuleComposerView* composer() const { return composer_; }

 protected:
  void redraw() override;

 private:
  // Rows outlive a redraw, so one being edited keeps its draft and state.
  RuleRowView* row(const EditorRuleLine& line, std::map<std::string, RuleRowView*>& used);
  std::unique_ptr<RulesFaceModel> model_;
  RuleComposerView* composer_ = nullptr;
  std::map<std::string, RuleRowView*> rows_;
};

// ---- the scopes face ----

class ScopesFaceView : public FacePage {
 public:
  explicit ScopesFaceView(EditorStore& store, QWidget* parent = nullptr);
  ~ScopesFaceView() override;
  const std::optional<std::string>& selected() const { return selected_; }
  const std::optional<std::string>& scriptPath() const { return scriptPath_; }
  const std::optional<std::string>& scriptError() const { return scriptError_; }
  const std::optional<EditorWriteOutcome>& lastWrite() const { return lastWrite_; }
  void select(const std::string& path);
  // The sheets: "map:<path>", "new", "rename:<path>", "retire:<path>".
  QDialog* openSheet(const std::string& identity);
  void writeScript(const EditorScopeMigration& migration);
  // Where scripts go and which MCP server they name (the installed one by default).
  std::string scriptFolder = EditorMigrationWriterFolder();
  std::optional<std::string> mcp = EditorMigrationWriterCommand();

 protected:
  void showEvent(QShowEvent* e) override;
  void redraw() override;

 private:
  static std::string EditorMigrationWriterFolder();
  static std::optional<std::string> EditorMigrationWriterCommand();
  std::optional<std::string> selected_;
  std::optional<EditorWriteOutcome> lastWrite_;
  std::optional<std::string> scriptPath_;
  std::optional<std::string> scriptError_;
  std::int64_t seenGeneration_ = 0;
  int token_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the mods face ----

class ModsFaceView : public FacePage {
 public:
  explicit ModsFaceView(EditorStore& store, QWidget* parent = nullptr);
  const std::optional<EditorModRun>& openReport() const { return sheet_.run(); }
  // Opens the run's sheet: its preview at once, its whole report once read.
  void open(const EditorModRun& run);

 protected:
  void redraw() override;

 private:
  // Shows the sheet model's body, state line and foot note in the open sheet.
  void drawSheet();

  std::int64_t seenGeneration_;
  EditorRunSheet sheet_;
  QPointer<QDialog> sheetWindow_;
  QPointer<QPlainTextEdit> sheetBody_;
  QPointer<QLabel> sheetState_;
  QPointer<QLabel> sheetNote_;
};

// ---- the meetings face ----

class MeetingsFaceView : public FacePage {
 public:
  explicit MeetingsFaceView(EditorStore& store, QWidget* parent = nullptr);
  MeetingsFaceModel& model() { return model_; }

 protected:
  void redraw() override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  MeetingsFaceModel model_;
  // While the face is on screen: looks every few seconds for a meeting that ended.
  QTimer* watch_ = nullptr;
  bool shown_ = false;
};

// ---- the moments face ----

class MomentsGrid;

class MomentsFaceView : public QWidget {
 public:
  // What the face says of moments the daemon kept no picture of.
  static constexpr std::string_view noScreenshotsLine =
      "Moments without a screenshot show their text only: Quorvan keeps screenshots once you turn them on.";
  static constexpr std::string_view noScreenshotHead = "No screenshot was kept for this moment.";
  static constexpr std::string_view noScreenshotWhy =
      "Quorvan keeps the text of every moment; it keeps screenshots only once you turn them on in Settings, "
      "under General.";
  MomentsFaceView(EditorStore& store, MomentsFaceModel::AskWriter writeAsk, QWidget* parent = nullptr);
  ~MomentsFaceView() override;
  MomentsFaceModel& model() { return model_; }
  MomentsGrid* grid() const { return grid_; }
  // How many thumbnails the grid holds decoded (those of tiles in view).
  std::size_t decodedTiles() const;
  void setAnswer(const EditorAnswer& answer);
  const std::optional<EditorMoment>& lightbox() const { return lightbox_; }
  void openLightbox(const EditorMoment& m);
  void dismissLightbox();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void refreshTexts();
  EditorStore& store_;
  MomentsFaceModel model_;
  QLabel* heading_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* noPictures_ = nullptr;
  MomentsGrid* grid_ = nullptr;
  QWidget* lightboxLayer_ = nullptr;
  std::optional<EditorMoment> lightbox_;
  std::int64_t seenGeneration_;
  bool appeared_ = false;
  int token_ = -1;
};

// ---- the memory face ----

class MemoryFaceView : public FacePage {
 public:
  using AskWriter = MomentsFaceModel::AskWriter;
  MemoryFaceView(EditorStore& store, AskWriter writeAsk, QWidget* parent = nullptr);
  ~MemoryFaceView() override;
  // Taken by value: the face keeps the answer, and a caller done with it moves it in.
  void setAnswer(EditorAnswer answer);
  // The ask the editor root now holds (the memories list's chips read its picks, and
  // its changes reset the list's paging).
  void setAsk(const EditorAsk& ask);
  void openType(const std::optional<std::string>& type);
  const std::optional<std::string>& openedType() const { return openType_; }
  // Where a type card and the back row send the type they open, when the open type is
  // someone else's state (the editor root's, which the rail shows too); by default the
  // face opens it itself.
  void onOpenType(std::function<void(const std::optional<std::string>&)> open) { openTypeAction_ = std::move(open); }
  MemoriesFaceModel& list() { return list_; }
  // The memories list's cards: a list view over a model of the cards shown, whose
  // delegate paints only the rows in view (absent outside an open type's list).
  QListView* cardsView() const { return cardsView_; }
  // The open chip's panel, while one is open.
  widgets::PopoverPanel* panel() const { return panel_; }
  // A card opened (Return, Space or a double-click on it): a sheet that shows its memory
  // whole, its text and its why read from the store. One at a time.
  QDialog* openCard(int row);
  QDialog* cardSheet() const { return cardSheet_; }

 protected:
  void redraw() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QDialog> cardSheet_;
  // Says why nothing could be read, with "Try again", when the store or the answer
  // failed; false (nothing added) otherwise.
  bool unreadable(QVBoxLayout* col);
  std::optional<std::string> unreadableNow() const;
  void requestType(const std::optional<std::string>& type);
  void memoriesList();
  QWidget* listHead();
  struct CardsKey {
    EditorAsk ask;
    std::vector<std::string> keys;
    friend bool operator==(const CardsKey&, const CardsKey&) = default;
  };
  CardsKey cardsKey() const;
  // What the list's head shows: a page that changes none of it leaves the head standing.
  struct HeadKey {
    MemoriesChipBar bar;
    std::string count;
    std::vector<EditorMemorySort> sorts;
    EditorMemorySort order = EditorMemorySort::newest;
    std::optional<std::string> strip;
    bool failed = false;
    friend bool operator==(const HeadKey&, const HeadKey&) = default;
  };
  HeadKey headKey() const;
  void addCards();
  bool appendCards();
  MemoryCard cardFor(const EditorMemoryHit& hit) const;
  std::optional<std::int64_t> mergeCards();
  std::optional<std::pair<std::string, int>> placeInList() const;
  QModelIndex indexUnderPointer() const;
  std::optional<std::pair<std::string, int>> cardUnderPointer() const;
  bool restorePlace(const std::pair<std::string, int>& place);
  std::optional<std::int64_t> rowsAboveKept() const;
  void restoreAwaitedPlace();
  void watchLastCardLater();
  QWidget* filterBar(const MemoriesChipBar& bar);
  void syncPanel(const MemoriesChipBar& bar);
  void fillPanel(const MemoriesChip& chip);
  void closePanel();
  // Pages in more rows once the last shown card is scrolled into view.
  void watchLastCard();
  AskWriter writeAsk_;
  std::function<void(const std::optional<std::string>&)> openTypeAction_;
  EditorAnswer answer_;
  std::optional<std::string> openType_;
  bool showArchived_ = false;
  MemoriesFaceModel list_;
  std::map<std::string, QWidget*> chips_;
  widgets::PopoverPanel* panel_ = nullptr;
  std::string panelKey_;
  std::optional<std::string> justDismissed_;
  // The list's head and its cards, as drawn; what each card shows, in order.
  QWidget* head_ = nullptr;
  QListView* cardsView_ = nullptr;
  MemoryCardsModel* cardsModel_ = nullptr;
  std::vector<std::pair<EditorMemory, std::string>> cardIds_;
  // How many of the answer's first rows are known to be those the cards were made from
  // (shared with the answer they were made of, so unchanged since).
  std::size_t cardsMatch_ = 0;
  // The card the keyboard was on when the list lost it (Tab to the rail, a click
  // elsewhere): the list then has no current card, so a screen reader is told of one
  // focus only, the control that has the keyboard; it is the current card again when the
  // list takes the keyboard back.
  std::optional<std::string> restingCard_;
  CardsKey cardsKey_;
  HeadKey headKey_;
  std::string lastCardSeen_;
  // The card the user was at when rows filed above pushed it past the rows asked for:
  // the list follows a card above it until the grown answer lists it again, then that
  // card goes back where it was.
  std::optional<std::pair<std::string, int>> awaitedPlace_;
  // The list was at its end when rows filed above grew it, and no answer has filled it
  // to the grown count yet: it is still held at its end.
  bool growingAtEnd_ = false;
  bool endWanted_ = false;  // End was pressed: the keyboard goes to the last card as rows arrive
};

}  // namespace quorvan::faces
