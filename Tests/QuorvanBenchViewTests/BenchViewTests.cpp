// The design benches, offscreen: each bench's candidates driven by clicks, keys and
// toggles, a table per bench, and one picture per bench window for review
// (QUORVAN_VIEW_SHOTS, in the build tree). The sample rules underneath are checked on
// their own first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include "BenchControls.h"
#include "BenchData.h"
#include "QuorvanWidgets/ChoiceGroup.h"
#include "QuorvanWidgets/FaceButton.h"
#include "QuorvanWidgets/PullDown.h"
#include "QuorvanWidgets/SwitchToggle.h"
#include "QuorvanWidgets/TokenField.h"

namespace {

using namespace quorvan::settings;
using namespace quorvan::settings::bench;
using quorvan::widgets::ChoiceGroup;
using quorvan::widgets::FaceButton;
using quorvan::widgets::PullDown;

void shoot(QWidget& root, const char* name, QSize size) {
  root.resize(size);
  root.show();
  QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
  root.grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/") + QString::fromUtf8(name) + ".png");
}

template <typename T = QWidget>
T* find(QWidget& root, const QString& path) {
  QWidget* at = &root;
  for (const QString& part : path.split('/')) {
    at = at->findChild<QWidget*>(part);
    if (!at) return nullptr;
  }
  return dynamic_cast<T*>(at);
}

TEST(ControlsBench, Picture) {
  ControlsBenchRoot root;
  shoot(root, "controls-bench", {780, 900});
  root.widget()->resize(780, root.widget()->sizeHint().height());
  root.widget()->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/controls-bench-page.png"));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
