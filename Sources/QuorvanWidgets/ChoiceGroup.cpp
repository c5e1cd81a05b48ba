#include "QuorvanWidgets/ChoiceGroup.h"

namespace quorvan::widgets {

ChoiceGroup::ChoiceGroup(QStringList options, Mode mode, Qt::Orientation orientation, double spacing, FaceFor faceFor,
                         QWidget* parent)
    : QWidget(parent), options_(std::move(options)), mode_(mode), faceFor_(std::move(faceFor)) {
  auto* layout = new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(static_cast<int>(spacing));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  for (const QString& option : options_) {
    auto* b = new FaceButton({}, this);
    b->setObjectName(option);
    b->onClick([this, option] { clickedOn(option); });
    layout->addWidget(b, 0, orientation == Qt::Horizontal ? Qt::AlignVCenter : Qt::AlignLeft);
    buttons_.push_back(b);
  }
  refresh();
}

bool ChoiceGroup::isOn(const QString& option) const {
  return mode_ == Mode::single ? option == picked_ : chosen_.contains(option);
}

void ChoiceGroup::setPicked(const QString& option) {
  picked_ = option;
  refresh();
}

void ChoiceGroup::setChosen(QSet<QString> chosen) {
  chosen_ = std::move(chosen);
  refresh();
}

FaceButton* ChoiceGroup::button(const QString& option) const {
  const auto at = options_.indexOf(option);
  return at < 0 ? nullptr : buttons_[static_cast<std::size_t>(at)];
}

void ChoiceGroup::refresh() {
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const QString& option = options_[static_cast<qsizetype>(i)];
    buttons_[i]->setFace(faceFor_(option, static_cast<int>(i), isOn(option)));
  }
}

void ChoiceGroup::clickedOn(const QString& option) {
  if (mode_ == Mode::single) {
    if (picked_ == option) return;
    picked_ = option;
  } else if (chosen_.contains(option)) {
    chosen_.remove(option);
  } else {
    chosen_.insert(option);
  }
  refresh();
  if (changed_) changed_();
}

}  // namespace quorvan::widgets
