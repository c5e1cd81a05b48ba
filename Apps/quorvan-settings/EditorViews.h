// The Memories window's views: EditorHost (what the window shows: an EditorRootView
// over the store of the current world, rebuilt fresh only when the editor moves
// between real data and a demo world), the root view with its rail and stage, the
// face bar and the search face. The views own no editor state: EditorRootModel holds
// it and the views draw it and forward the user's actions. GUI thread only.
#pragma once
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>

#include <QWidget>
#include <memory>

#include "QuorvanEditor/EditorRootModel.h"
#include "QuorvanEditor/EditorWorlds.h"

class QLineEdit;
class QVBoxLayout;
class QScrollArea;
class QLabel;

#include "QuorvanEditor/SearchPage.h"
#include "QuorvanWidgets/EmphasisLabel.h"

namespace quorvan::widgets {
class TokenField;
}

namespace quorvan::editorview {

class RailView;
class StageView;

// An emphasised text's ranges as the emphasis label's spans, each colour role taken from
// the current palette (white, the primary ink, the accent; backgrounds at their opacity).
std::vector<widgets::EmphasisSpan> emphasisSpans(const editor::SearchPage::EmphasizedText& text);

// What the daemon tells of its memories (StoreMoved over the gateway's subscription),
// handed to every Memories window on the main thread. The app feeds it; each window
// listens while it lives.
class StoreMoves {
 public:
  using Listener = std::function<void(std::int64_t generation, bool held)>;
  static StoreMoves& shared();
  void arrived(std::int64_t generation, bool held);
  // `listener` hears every arrival until the returned token is dropped.
  std::shared_ptr<void> listen(Listener listener);

 private:
  std::map<int, Listener> listeners_;
  int next_ = 0;
};

class EditorRootView : public QWidget {
 public:
  EditorRootView(editor::EditorStore& store, kit::MainQueue& main, QWidget* parent = nullptr);
  ~EditorRootView() override;
  editor::EditorRootModel& model() { return *model_; }
  RailView* rail() const { return rail_; }
  StageView* stage() const { return stage_; }
  // The rail's search field (focus, typing and keys in tests).
  QLineEdit* searchField() const;
  // The window's Tab stops in the order they are seen: the rail from its top, then the
  // stage from its top, each line from the left. The rows are made again on every
  // change, so the order Qt keeps (the order widgets were made in) would differ from
  // one walk to the next.
  QWidgetList tabStops() const;

 protected:
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Return on a focused button presses it, as a click does (Qt's buttons take only
  // Space outside a dialog).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  // Whether the window is on screen: shown and not minimized (Qt reports a minimized
  // window visible).
  bool onScreen() const;
  // Hands what the daemon told while the window was off screen over, once it is on.
  void handTold();
  std::unique_ptr<editor::EditorRootModel> model_;
  RailView* rail_;
  StageView* stage_;
  std::optional<std::pair<std::int64_t, bool>> told_;
  std::shared_ptr<void> listening_;
  QPointer<QWidget> watchedWindow_;
};

class EditorHost : public QWidget {
 public:
  EditorHost(editor::EditorWorlds& worlds, kit::MainQueue& main, QWidget* parent = nullptr);
  ~EditorHost() override;
  EditorRootView* root() const { return root_; }

 private:
  void rebuild();
  editor::EditorWorlds& worlds_;
  kit::MainQueue& main_;
  int token_ = 0;
  bool seedShown_ = false;
  QVBoxLayout* layout_;
  EditorRootView* root_ = nullptr;
};

}  // namespace quorvan::editorview
