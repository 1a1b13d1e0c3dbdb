#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>
#include <memory>

#include "shell/desktop.h"
#include "shell/tests/wait_for_scan.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::shell {

// A real window on a folder of the test's own: the test writes its photos
// into folder_, then Open() shows the window and waits for the folder's
// scan. The settings are cleared when it ends.
class WindowOnFolder : public ::testing::Test {
 protected:
  void TearDown() override {
    desktop_.reset();
    QSettings().clear();
  }

  void Open() {
    desktop_ = std::make_unique<Desktop>();
    desktop_->Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop_->Window()));
    OnFolderDropped(IntakeOf(desktop_->State()), folder_.Path());
    ASSERT_TRUE(WaitForScan(desktop_->State()));
  }

  testing::TempDir folder_;
  std::unique_ptr<Desktop> desktop_;
};

}  // namespace tavimo::shell
