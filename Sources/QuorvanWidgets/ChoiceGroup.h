// ChoiceGroup: a row or column of FaceButtons over a list of options, one per option in
// list order, each identified by its text. In single mode a click picks its option (a
// click on the picked one changes nothing; a pick that names no option leaves every
// element unpicked until the first click); in multi mode a click adds its option to the
// chosen set or takes it out. Faces come from the owner's builder, asked again for every
// element after each change, so the drawing always follows the state at once.
#pragma once

#include <QBoxLayout>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "QuorvanWidgets/FaceButton.h"

namespace quorvan::widgets {

class ChoiceGroup : public QWidget {
 public:
  enum class Mode { single, multi };
  using FaceFor = std::function<Face(const QString& option, int index, bool on)>;

  ChoiceGroup(QStringList options, Mode mode, Qt::Orientation orientation, double spacing, FaceFor faceFor,
              QWidget* parent = nullptr);

  QString picked() const { return picked_; }
  void setPicked(const QString& option);
  QSet<QString> chosen() const { return chosen_; }
  void setChosen(QSet<QString> chosen);
  bool isOn(const QString& option) const;

  FaceButton* button(const QString& option) const;
  const QStringList& options() const { return options_; }
  // Runs after every change the user makes.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
  // Asks the builder for every face again (after an outside change it draws from).
  void refresh();

 private:
  void clickedOn(const QString& option);
  QStringList options_;
  Mode mode_;
  FaceFor faceFor_;
  QString picked_;
  QSet<QString> chosen_;
  std::vector<FaceButton*> buttons_;
  std::function<void()> changed_;
};

}  // namespace quorvan::widgets
