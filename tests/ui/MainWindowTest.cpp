#include "ui/MainWindow.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(MainWindow, ClosingAsksTheApplicationAndClosesOnlyOnceItQuits)
{
    MainWindow window;
    window.show();
    QSignalSpy asked(&window, &MainWindow::closeRequested);
    EXPECT_FALSE(window.close()) << "the application decides (runs may go on)";
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(window.isVisible());
    // The application quits: a quit closes every window, which must then go,
    // or the quit would be refused again and again.
    window.allowClose();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked.count(), 1);
}
