#pragma once
// For window tests: the system's texts as the window shows them, and 停止 clicked with what the
// window must do at once.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>

#include <string_view>

#include "issuing/Messages.h"
#include "window/Unit1.h"

namespace numora::test {

inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Clicks 停止 and checks that the window obeyed in its handler, within 0.1 s, whatever the
// issuing thread is doing: 批量写卡 enabled again, Timer1 off, "结束制卡！". Returns the
// handler's milliseconds.
inline qint64 ClickStopAndExpectTheWindowObeys(window::TForm1& f) {
    QElapsedTimer handler;
    handler.start();
    QTest::mouseClick(f.Button5, Qt::LeftButton);
    const qint64 stopMs = handler.elapsed();
    EXPECT_LT(stopMs, 100);
    EXPECT_EQ(f.Label2->text(), q(issuing::msg::BatchStopped));
    EXPECT_TRUE(f.Button4->isEnabled());
    EXPECT_FALSE(f.Timer1->isActive());
    return stopMs;
}

}  // namespace numora::test
