#include "DaemonBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <utility>

#include "QuorvanSettingsApp/DaemonPulse.h"
#include "QuorvanWidgets/SymbolView.h"

namespace quorvan::settings {

DaemonBanner::DaemonBanner(DaemonPulse& pulse, std::function<void()> recovered, QWidget* parent)
    : QWidget(parent), recovered_(std::move(recovered)) {
  setObjectName(QStringLiteral("daemon-silent"));
  setAutoFillBackground(true);
  QPalette look = palette();
  look.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xD6));
  look.setColor(QPalette::WindowText, QColor(0x5A, 0x40, 0x00));
  setPalette(look);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(10);
  row->addWidget(new widgets::SymbolView("exclamationmark.triangle.fill", 14, QColor(0xC7, 0x8A, 0x00), this), 0,
                 Qt::AlignTop);
  const QString words = QString::fromUtf8(daemonSilentLine.data(), static_cast<int>(daemonSilentLine.size()));
  auto* line = new QLabel(words, this);
  line->setObjectName(QStringLiteral("daemon-silent-line"));
  line->setWordWrap(true);
  line->setAccessibleName(words);
  row->addWidget(line, 1);
  setAccessibleName(words);
  setVisible(!pulse.answering());
  watch_ = pulse.watch([this](bool answering) { follow(answering); });
}

void DaemonBanner::follow(bool answering) {
  setVisible(!answering);
  if (answering && recovered_) recovered_();
}

}  // namespace quorvan::settings
