// The Stats window: a thin Qt view over DashboardModel. A scrolling 720-point column
// holds the today band (hero card with the you-and-AI split, the longest-streak card,
// attention, apps and web cards) and the all-time band, under a day navigation bar
// (previous, today, next). Each card is rebuilt only when its own figures change, so
// bars grow and counts count once per answer; a card without an answer keeps its
// shell. The window is made once and kept; closing it only hides it, so the next
// showing has the same day and figures.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanSettingsApp/DashboardFigures.h"
#include "QuorvanSettingsApp/DashboardModel.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvan::widgets {
class DashCard;
}

namespace quorvan::settings {

class DaemonPulse;

class StatsWindow final : public QWidget {
 public:
  // The model is made here over the app's one gateway client (its seams).
  explicit StatsWindow(SettingsSeams seams, std::function<std::time_t()> wallNow = {});
  ~StatsWindow() override;
  DashboardModel& model() { return *model_; }
  // Shows and fronts the window; the first showing starts the first load.
  void present();
  // Says above the cards while the daemon does not answer, keeping the figures shown,
  // and reads the day again when it answers.
  void followDaemon(DaemonPulse& pulse);
  // Draws the model's current figures (the model calls it after each change).
  void render();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Shown;
  void renderHero();
  void renderStreak();
  void renderAttention();
  void renderApps();
  void renderWeb();
  void renderAllTime();
  std::unique_ptr<DashboardModel> model_;
  std::unique_ptr<Shown> shown_;
  bool loadedOnce_ = false;
  QVBoxLayout* outer_ = nullptr;
  QPushButton* prev_ = nullptr;
  QPushButton* today_ = nullptr;
  QPushButton* next_ = nullptr;
  widgets::DashCard* hero_ = nullptr;
  widgets::DashCard* streak_ = nullptr;
  widgets::DashCard* attention_ = nullptr;
  widgets::DashCard* apps_ = nullptr;
  widgets::DashCard* web_ = nullptr;
  widgets::DashCard* allTime_ = nullptr;
};

}  // namespace quorvan::settings
