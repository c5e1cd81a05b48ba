// The settings window and its panes, thin Qt views over the plain models: each pane
// renders its model's state after every change and forwards the user's actions to it.
// The window lists the panes in a sidebar (General, Connected Apps, Recording Control,
// a divider, Local AI Classifier, Recovery) and shows the selected one; the General
// pane loads when the window first shows, polls only while it is on screen, and a
// daemon that cannot be read turns a pane to its error line, never freezes it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppIcons.h"
#include "QuorvanSettingsApp/ClassifierModel.h"
#include "QuorvanSettingsApp/ConnectedAppsModel.h"
#include "QuorvanSettingsApp/DesktopApps.h"
#include "QuorvanSettingsApp/PrivacyModel.h"
#include "QuorvanSettingsApp/RecordingControlModel.h"
#include "QuorvanSettingsApp/RecoveryModel.h"
#include "QuorvanSettingsApp/RemovalModel.h"
#include "QuorvanSettingsApp/SettingsPanes.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quorvan::widgets {
class Masthead;
}

namespace quorvan::settings {

class DaemonPulse;

// The confirmation before stored data is deleted: Cancel is the default (Return and
// Escape choose it); closing the dialog any other way counts as Cancel.
class DeleteQuestion {
 public:
  static QDialog* make(QWidget* parent, const std::string& title, const std::string& message,
                       std::function<void()> onDelete, std::function<void()> onCancel);
};

// The holds the user chose, where a pane shows them: the pause while it holds, and
// today's agent lines kept out, by hold. General and Recording Control each put one
// under their masthead.
class HoldsLines {
 public:
  // Adds its two lines (hidden until there is something to say) to `layout`.
  HoldsLines(QWidget* parent, QVBoxLayout* layout);
  void show(const HoldsShown& holds);

 private:
  QLabel* pause_ = nullptr;    // the user's pause, while it holds
  QLabel* keptOut_ = nullptr;  // today's agent lines kept out, by hold
};

class PrivacyPaneView {
 public:
  explicit PrivacyPaneView(PrivacyModel& model);
  QWidget* widget() const { return root_; }
  void render();
  void shown();   // the pane came on screen
  void hidden();  // it left the screen
  // Alt held shows the diagnostic-log switch (the reveal of the hidden setting).
  void setAltHeld(bool held);
  // Shows "Remove Quorvan…" at the pane's foot, over the model (which must outlive the pane).
  void offerRemoval(RemovalModel& model);

  // Pure texts of the pane.
  static std::string frameKeepProgress(std::int64_t days, std::optional<std::int64_t> bytes);
  static std::string frameKeepNotCleared(std::int64_t days);
  static std::string frameKeepConfirmBody(std::optional<std::int64_t> screenshots, std::optional<std::int64_t> bytes,
                                          bool meetingsKept);
  static std::string reelKeepConfirmBody(const std::optional<wire::ReelStats>& stats);
  static bool selfNamesChanged(const std::string& text, const std::string& held);

 private:
  void commitSelfNames();
  void syncConfirmations();
  void renderRemoval();
  PrivacyModel& model_;
  RemovalModel* removal_ = nullptr;
  QWidget* removalSection_ = nullptr;
  QDialog* removalDialog_ = nullptr;
  QWidget* root_ = nullptr;
  QLabel* error_ = nullptr;
  std::unique_ptr<HoldsLines> holds_;
  QLineEdit* names_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* namesRefusal_ = nullptr;
  std::vector<QLabel*> used_;
  std::vector<std::pair<QLabel*, QLabel*>> estimates_;
  QCheckBox* reelSwitch_ = nullptr;
  QCheckBox* frameSwitch_ = nullptr;
  QLabel* purge_ = nullptr;
  QLabel* frameRefusal_ = nullptr;
  QLabel* reelRefusal_ = nullptr;
  QWidget* diagnostic_ = nullptr;
  QCheckBox* diagnosticSwitch_ = nullptr;
  QLabel* diagnosticRefusal_ = nullptr;
  QDialog* frameQuestion_ = nullptr;
  QDialog* reelQuestion_ = nullptr;
  std::string heldNames_;
  bool altHeld_ = false;
  bool rendering_ = false;
};

class RecordingPaneView {
 public:
  RecordingPaneView(RecordingControlModel& model, std::vector<DesktopApp> apps);
  QWidget* widget() const { return root_; }
  void render();
  // What the add rows do (after normalising and the duplicate check).
  void addApp(const std::string& id, wire::RuleTier tier);
  void addSite(const std::string& typed, wire::RuleTier tier);
  void addWord(const std::string& typed, wire::RuleTier tier);

 private:
  // A browser shortcut is kept out by its site: adds the site rule and says so.
  void siteInsteadOfApp(const DesktopApp& shortcut, wire::RuleTier tier);
  struct Group {
    wire::RuleTier tier;
    std::set<wire::RuleKind> kinds;
    std::string caption;
    QPushButton* header = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* rows = nullptr;
    QLabel* notice = nullptr;  // what the last pick became, when it was not the app itself
    bool expanded = false;
  };
  QWidget* makeGroup(Group& g, const std::string& note);
  // One rule's row: its icon (the app's, the site's favicon, or a placeholder tile; none
  // for words), its label, "off" when switched off, and its remove button.
  QWidget* entryRow(const wire::Rule& rule, const std::optional<std::vector<std::uint8_t>>& favicon,
                    const std::function<std::optional<std::string>(const std::string&)>& appName,
                    std::function<void()> onRemove);
  RecordingControlModel& model_;
  std::vector<DesktopApp> apps_;
  AppIconCache icons_;
  QWidget* root_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* unreadable_ = nullptr;  // the stored rules the daemon could not read
  std::unique_ptr<HoldsLines> holds_;
  QWidget* unreadableRows_ = nullptr;  // one row with a Remove for each of them
  QWidget* chromiumAdvice_ = nullptr;  // Chromium's advice at the top, while it applies
  QLabel* chromiumLine_ = nullptr;     // the note at the bottom otherwise
  std::vector<std::string> unreadableShown_;  // the rows unreadableRows_ was built for
  std::vector<std::unique_ptr<Group>> groups_;
  std::set<std::string> turnedToSites_;  // app rules of browser shortcuts already turned into their site
};

class RecoveryPaneView {
 public:
  explicit RecoveryPaneView(RecoveryModel& model);
  QWidget* widget() const { return root_; }
  void render();
  // The app's clipboard, the phrase marked secret for clipboard managers.
  static SecretClipboard systemClipboard();

 private:
  RecoveryModel& model_;
  QWidget* root_ = nullptr;
  widgets::Masthead* masthead_ = nullptr;
  QLabel* phrase_ = nullptr;
  QLabel* phraseTitle_ = nullptr;
  QLabel* phraseNote_ = nullptr;
  QLabel* restoreTitle_ = nullptr;
  QLabel* restoreNote_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QPushButton* copy_ = nullptr;
  QLineEdit* typed_ = nullptr;
  QPushButton* unlock_ = nullptr;
  QLabel* status_ = nullptr;
};

class ClassifierPaneView {
 public:
  explicit ClassifierPaneView(ClassifierModel& model);
  QWidget* widget() const { return root_; }
  void render();

 private:
  ClassifierModel& model_;
  QWidget* root_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* status_ = nullptr;
};

class ConnectedAppsPaneView {
 public:
  explicit ConnectedAppsPaneView(ConnectedAppsModel& model);
  QWidget* widget() const { return root_; }
  void render();

 private:
  ConnectedAppsModel& model_;
  QWidget* root_ = nullptr;
  QLabel* error_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
};

class SettingsWindow {
 public:
  SettingsWindow(PrivacyModel& privacy, RecordingControlModel& recording, RecoveryModel& recovery,
                 ClassifierModel& classifier, ConnectedAppsModel& connected, std::vector<DesktopApp> apps);
  ~SettingsWindow();
  QWidget* widget() const { return window_.get(); }
  void select(Pane pane);
  Pane selected() const { return selected_; }
  // Shows and raises the window; the first time it also starts the loads.
  void present();
  // Says above the panes while the daemon does not answer, and reloads the panes read
  // from it when it answers again.
  void followDaemon(DaemonPulse& pulse);
  // Called once, when the first pane has its answer from the daemon (or its error).
  void onFirstFilled(std::function<void()> filled) { firstFilled_ = std::move(filled); }
  PrivacyPaneView& privacyPane() { return privacyPane_; }
  RecordingPaneView& recordingPane() { return recordingPane_; }
  RecoveryPaneView& recoveryPane() { return recoveryPane_; }
  ClassifierPaneView& classifierPane() { return classifierPane_; }
  ConnectedAppsPaneView& connectedPane() { return connectedPane_; }
  QListWidget* sidebar() const { return sidebar_; }

 private:
  PrivacyModel& privacy_;
  RecordingControlModel& recording_;
  RecoveryModel& recovery_;
  ClassifierModel& classifier_;
  ConnectedAppsModel& connected_;
  std::unique_ptr<QWidget> window_;
  QListWidget* sidebar_ = nullptr;
  QStackedWidget* stage_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  PrivacyPaneView privacyPane_;
  RecordingPaneView recordingPane_;
  RecoveryPaneView recoveryPane_;
  ClassifierPaneView classifierPane_;
  ConnectedAppsPaneView connectedPane_;
  Pane selected_ = Pane::privacy;
  bool loaded_ = false;
  std::function<void()> firstFilled_;
  std::unique_ptr<QObject> altWatch_;
};

}  // namespace quorvan::settings
