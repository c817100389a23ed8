// The base procedure's answers without a page: whether a message is handled
// (or left to the system) and what the sender is told. A record handed over
// by address is freed by whichever side the answer names, so a wrong answer
// is a leak or a double free.
#include "host/basewindow.h"
#include "host/nativewindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(BaseProcedure, AnswersWithoutAPage) {
    static const char kBytes[] = "abc";
    const nativewin::CopyData foreignId{1, 3, kBytes};
    const nativewin::CopyData empty{0, 0, kBytes};
    struct Row {
        const char* what;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool handled;
        std::intptr_t answer;
    };
    const Row rows[] = {
        {"copy data without a record", wmsg::kCopyData, 0, 0, false, 0},
        {"copy data of another id", wmsg::kCopyData, 0, reinterpret_cast<std::intptr_t>(&foreignId), false, 0},
        {"copy data without bytes", wmsg::kCopyData, 0, reinterpret_cast<std::intptr_t>(&empty), false, 0},
        {"minimise", wmsg::kSysCommand, 0xF020, 0, false, 0},        // SC_MINIMIZE
        {"maximise", wmsg::kSysCommand, 0xF030, 0, false, 0},        // SC_MAXIMIZE
        {"drag area without a record", hostmsg::kSetDragRect, 0, 0, true, 0},  // the sender keeps it
        {"tray mouse move", hostmsg::kTray, 0, 0x0200, true, 0},
        {"last message", wmsg::kNcDestroy, 0, 0, false, 0},
        {"unknown", 0x8009, 0, 0, false, 0},
    };
    for (const Row& row : rows) {
        BaseBlkWinow window(nullptr, 0, "", 0);
        bool handled = !row.handled;
        EXPECT_EQ(BaseBlkWinow::BaseProcedure(window, row.message, row.wParam, row.lParam, handled), row.answer)
            << row.what;
        EXPECT_EQ(handled, row.handled) << row.what;
    }

    // A drag area is taken (answer 1: the receiver frees it) and replaces the caption.
    BaseBlkWinow window(nullptr, 0, "", 0);
    bool handled = false;
    auto* rect = new WindowRect{1, 2, 3, 4};
    EXPECT_EQ(BaseBlkWinow::BaseProcedure(window, hostmsg::kSetDragRect, reinterpret_cast<std::uintptr_t>(rect), 0,
                                          handled),
              1);
    EXPECT_TRUE(handled);
    const WindowRect& caption = window.caption;
    EXPECT_EQ((std::vector<int>{caption.left, caption.top, caption.right, caption.bottom}),
              (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
