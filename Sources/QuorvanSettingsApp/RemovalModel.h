// RemovalModel: the General pane's "Remove Quorvan…": one question that lists what goes
// (and, asked apart, the memory), then the removal on the work lane, then what went and
// what could not. The removal itself is Removal::carryOut; this model holds the steps a
// window shows: reading what is there, the question, the removal under way (the app is
// held open meanwhile, since the removal ends the product's other programs, whose quit
// would otherwise end this one too), and the answer. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanRemoval/Removal.h"

namespace quorvan::settings {

namespace RemovalWords {
inline constexpr std::string_view button = "Remove Quorvan\u2026";
inline constexpr std::string_view sectionTitle = "Remove Quorvan";
inline constexpr std::string_view sectionDetail =
    "Takes Quorvan off this computer in one go: its wiring in your AI apps, its service, its login item and its "
    "programs. You choose whether your memory goes too.";
inline constexpr std::string_view questionTitle = "Remove Quorvan from this computer?";
inline constexpr std::string_view goesHead = "This removes:";
inline constexpr std::string_view memoryTick = "Also remove my memory (it cannot be brought back):";
inline constexpr std::string_view keptHead = "Unless you tick it, your memory stays, so a later install serves it again:";
inline constexpr std::string_view cannotHead = "Quorvan cannot remove:";
inline constexpr std::string_view othersTick =
    "Also remove these files in ~/.quorvan, which Quorvan did not make (unticked, they stay):";
inline constexpr std::string_view notOursHead = "Kept, as Quorvan did not make them:";
// What the window behind the answer says once Quorvan is gone: nothing there reloads.
inline constexpr std::string_view windowAfter =
    "Quorvan was removed from this computer. What this window shows is what it held before; close it when you "
    "are done.";
inline constexpr std::string_view proceed = "Remove Quorvan", keep = "Keep Quorvan";
inline constexpr std::string_view removing = "Removing Quorvan\u2026";
inline constexpr std::string_view doneTitle = "Quorvan was removed";
inline constexpr std::string_view partlyTitle = "Quorvan was removed, except for what is listed";
inline constexpr std::string_view removedHead = "Removed:";
inline constexpr std::string_view notRemovedHead = "Could not be removed:";
inline constexpr std::string_view close = "Close";
}  // namespace RemovalWords

class RemovalModel {
 public:
  struct Effects {
    std::function<removal::Plan()> plan;
    std::function<removal::Report(bool withMemory, bool withOthers)> carryOut;
    // Keeps this app running from here to its own end: the quit the menu asks for as
    // it is ended, and the stop signals, no longer end it.
    std::function<void()> holdApp;
  };
  enum class Phase { idle, reading, asking, removing, done };

  RemovalModel(Effects effects, std::shared_ptr<kit::MainQueue> main, std::shared_ptr<kit::BlockingWork> work);
  ~RemovalModel();
  RemovalModel(const RemovalModel&) = delete;
  RemovalModel& operator=(const RemovalModel&) = delete;

  Phase phase() const { return phase_; }
  const removal::Plan& plan() const { return plan_; }
  const std::optional<removal::Report>& report() const { return report_; }
  bool withMemory() const { return withMemory_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // The button: reads what is there to remove, then asks.
  void ask();
  // The question's answers.
  void keep();
  // `withOthers`: the files in ~/.quorvan Quorvan did not make go too.
  void remove(bool withMemory, bool withOthers = false);

 private:
  void changed();
  Effects effects_;
  std::shared_ptr<kit::MainQueue> main_;
  std::shared_ptr<kit::BlockingWork> work_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  Phase phase_ = Phase::idle;
  removal::Plan plan_;
  std::optional<removal::Report> report_;
  bool withMemory_ = false;
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
