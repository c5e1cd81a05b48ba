#include "DaemonBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <optional>
#include <string>
#include <utility>

#include "QuorvanKit/StopRecord.h"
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
  line_ = new QLabel(this);
  line_->setObjectName(QStringLiteral("daemon-silent-line"));
  line_->setWordWrap(true);
  row->addWidget(line_, 1);
  say();
  setVisible(!pulse.answering());
  watch_ = pulse.watch([this](bool answering) { follow(answering); });
}

// A clean stop is told from a crash by the daemon's stop record, read each time the
// daemon goes silent (a small file).
void DaemonBanner::say() {
  std::optional<std::string> stopped;
  if (const auto record = kit::StopRecord::read(kit::StopRecord::defaultPath())) stopped = record->sentence();
  const QString words = QString::fromStdString(daemonDownLine(stopped));
  line_->setText(words);
  line_->setAccessibleName(words);
  setAccessibleName(words);
}

void DaemonBanner::retireAll(QWidget* window, const QString& words) {
  if (!window) return;
  // By name, then by type: the strip has no meta-object of its own to find it by.
  for (auto* widget : window->findChildren<QWidget*>(QStringLiteral("daemon-silent"))) {
    auto* banner = dynamic_cast<DaemonBanner*>(widget);
    if (!banner) continue;
    banner->retired_ = true;
    banner->watch_.reset();
    banner->line_->setText(words);
    banner->line_->setAccessibleName(words);
    banner->setAccessibleName(words);
    banner->show();
  }
}

void DaemonBanner::follow(bool answering) {
  if (retired_) return;
  if (!answering) say();
  setVisible(!answering);
  if (answering && recovered_) recovered_();
}

}  // namespace quorvan::settings
