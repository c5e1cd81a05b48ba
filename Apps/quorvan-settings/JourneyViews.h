// The first-run journey window: a thin Qt view over JourneyModel. A title strip, the
// rail of six steps on the left and the face of the model's current screen on the
// right, in the journey's own dark palette; no animation and no transition. Faces are
// rebuilt from the model after each change (on the next turn of the event loop, so a
// control is never deleted inside its own signal). The confirmed cancel ends with the
// model's outcome: when the tray app did not answer, an alert says what was done
// before the app quits.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanSettingsApp/JourneyModel.h"

class QMessageBox;

namespace quorvan::settings {

class DaemonPulse;

class JourneyRoot final : public QWidget {
 public:
  // `quit` ends the app after a cancel (QApplication::quit in the app).
  JourneyRoot(JourneyModel& model, std::function<void()> quit, QWidget* parent = nullptr);
  ~JourneyRoot() override;
  JourneyModel& model() const { return model_; }
  // Rebuilds the rail and the face now (tests; the model's changes schedule it).
  void render();
  // The cancel's confirmation, shown window-modal; "Keep going" is the default.
  QMessageBox* confirmCancel();

  static std::string confirmText(const std::vector<std::string>& deletes, const std::vector<std::string>& keeps,
                                 const std::vector<std::string>& caveats);
  // The alert after a cancel the tray app did not answer.
  static std::string cancelFailedText(const CancelOutcome& outcome);

 private:
  QWidget* face();
  void scheduleRender();
  void closeWindow(const std::string& tag);
  JourneyModel& model_;
  std::function<void()> quit_;
  QWidget* rail_ = nullptr;
  QWidget* faceArea_ = nullptr;
  QWidget* face_ = nullptr;
  bool renderQueued_ = false;
  bool cancelAnswered_ = false;
};

// The host window: 800 by 620, not resizable, titled "Welcome to Quorvan". It makes a
// new model (and root) when it is shown again after a close, starts the model when it
// shows, stops its poll when it closes, and tells `visible` ("1" shown, "0" closed) so
// the tray app knows the journey is on screen.
class JourneyWindow final : public QWidget {
 public:
  using MakeModel = std::function<std::unique_ptr<JourneyModel>()>;
  JourneyWindow(MakeModel makeModel, std::function<void(bool)> visible, std::function<void()> quit);
  ~JourneyWindow() override;
  // Shows the window (building a fresh model when it was closed); fronts it when asked.
  void present(bool front);
  JourneyRoot* root() const { return root_; }
  JourneyModel* model() const { return model_.get(); }
  bool live() const { return isVisible(); }
  // Says across the top of the window while the daemon does not answer (the journey's
  // own two-second poll reads again by itself).
  void followDaemon(DaemonPulse& pulse);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  MakeModel makeModel_;
  std::function<void(bool)> visible_;
  std::function<void()> quit_;
  std::unique_ptr<JourneyModel> model_;
  JourneyRoot* root_ = nullptr;
  QWidget* banner_ = nullptr;
};

}  // namespace quorvan::settings
