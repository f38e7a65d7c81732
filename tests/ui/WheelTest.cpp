// SPDX-License-Identifier: GPL-3.0-or-later
// The mouse wheel over a value control changes it only once the user has
// given it the focus; otherwise the page around it scrolls.

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/OneSetWindowTest.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/AttributeSheet.h"
#include "ui/FTPAccountSheet.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include "ui/SetEditor.h"
#include "ui/SetTreeView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// One notch (down for a positive count) at the control's centre, delivered
// as the window system delivers it: spontaneous, to the deepest widget
// under the pointer, through the application.
void turnWheel(QWidget* control, int notches)
{
    QWidget* window = control->window();
    const QPoint inWindow = control->mapTo(window, control->rect().center());
    QWidget* target = window->childAt(inWindow);
    if (!target)
        target = window;
    QWheelEvent wheel(target->mapFrom(window, inWindow), window->mapToGlobal(QPointF(inWindow)), QPoint(),
                      QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // sendEvent would mark it as sent by the program, which is not handed on to the parents.
    qApp->notify(target, &wheel);
    QApplication::processEvents();
}

QList<QWidget*> valueControls(const QWidget* window)
{
    QList<QWidget*> controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
            || qobject_cast<QSlider*>(widget))
            controls.append(widget);
    }
    return controls;
}

QString valueOf(const QWidget* control)
{
    if (const auto* box = qobject_cast<const QComboBox*>(control))
        return QStringLiteral("%1 %2").arg(box->currentIndex()).arg(box->currentText());
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(control))
        return spin->text();
    return QString::number(qobject_cast<const QSlider*>(control)->value());
}

QString nameOf(const QWidget* control)
{
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(QString::fromLatin1(control->metaObject()->className()),
             control->accessibleName().isEmpty() ? control->objectName() : control->accessibleName(),
             QString::fromLatin1(control->window()->metaObject()->className()));
}

// Brings the control's page and scroll position into view; false when the
// control cannot be used now (hidden for this kind of set, or disabled).
bool reveal(QWidget* control)
{
    for (QWidget* page = control; page && page->parentWidget(); page = page->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget()))
            stack->setCurrentWidget(page);
    }
    QApplication::processEvents();
    for (QWidget* around = control->parentWidget(); around; around = around->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(around))
            area->ensureWidgetVisible(control);
    }
    QApplication::processEvents();
    return control->isVisible() && control->isEnabled();
}

// Every value control of the window keeps its value, and `stored` (what
// the window saves) stays as it was, under the wheel while it has no focus.
int checkUnfocusedWheel(QWidget* window, const std::function<QByteArray()>& stored)
{
    window->setFocus(Qt::OtherFocusReason);
    int checked = 0;
    for (QWidget* control : valueControls(window)) {
        if (!reveal(control))
            continue;
        if (control->hasFocus())
            window->setFocus(Qt::OtherFocusReason);
        EXPECT_NE(control->focusPolicy(), Qt::WheelFocus) << nameOf(control).toStdString();
        const QString before = valueOf(control);
        const QByteArray storedBefore = stored();
        turnWheel(control, 1);
        turnWheel(control, -1);
        turnWheel(control, -1);
        EXPECT_EQ(valueOf(control), before) << nameOf(control).toStdString();
        EXPECT_EQ(stored(), storedBefore) << nameOf(control).toStdString();
        EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus: " << nameOf(control).toStdString();
        ++checked;
    }
    return checked;
}

QByteArray archiveOf(const BackupSet& set)
{
    return QJsonDocument(set.toArchive()).toJson(QJsonDocument::Compact);
}

} // namespace

class WheelTest : public OneSetWindowTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        makeWindow(Asking::Never);
        window->resize(1024, 600);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

TEST_F(WheelTest, TheWheelOverAnUnfocusedStyleScrollsThePageAndOnceClickedChangesTheStyle)
{
    QComboBox* style = window->editor()->styleBox();
    ASSERT_TRUE(reveal(style));
    QScrollArea* page = nullptr;
    for (QWidget* around = style->parentWidget(); around && !page; around = around->parentWidget())
        page = qobject_cast<QScrollArea*>(around);
    ASSERT_NE(page, nullptr);
    QScrollBar* bar = page->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the settings page is taller than the window";
    const int down = bar->value() < bar->maximum() ? 1 : -1;
    const int scrolled = bar->value();
    const int index = style->currentIndex();

    turnWheel(style, down);
    EXPECT_EQ(set->backupStyle(), 1) << "Add stays Add";
    EXPECT_EQ(style->currentIndex(), index);
    EXPECT_NE(bar->value(), scrolled) << "the page scrolled instead";

    ASSERT_TRUE(reveal(style));
    QTest::mouseClick(style, Qt::LeftButton);
    style->hidePopup();
    ASSERT_TRUE(style->hasFocus());
    turnWheel(style, style->currentIndex() + 1 < style->count() ? 1 : -1);
    EXPECT_NE(style->currentIndex(), index) << "a focused drop-down takes the wheel";
    EXPECT_EQ(set->backupStyle(), style->currentData().toInt()) << "and the choice is the set's";
}

TEST_F(WheelTest, NoControlOfAnyWindowTakesTheWheelWithoutTheFocus)
{
    // The main window: the set's page, the restore browser.
    const int inMain = checkUnfocusedWheel(window.get(), [this] { return archiveOf(*set); });
    EXPECT_GE(inMain, 4) << "style, repeat, times, generations at least";

    PreferencesWindow preferences(controller->treeController());
    preferences.show();
    preferences.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preferences));
    const QString settings = UserDefaults::standardUserDefaults().filePath();
    const auto storedSettings = [&settings] { return TestSupport::readFile(settings); };
    EXPECT_GE(checkUnfocusedWheel(&preferences, storedSettings), 2);

    AttributeSheet sheet(window.get());
    sheet.runAsSheetForWindow(set.get());
    QApplication::processEvents();
    EXPECT_GE(checkUnfocusedWheel(&sheet, [this] { return archiveOf(*set); }), 1);
    sheet.close();

    const BackupSetPtr remote = BackupSet::backupSet();
    remote->setName("Server");
    remote->setBackupStyle(6);
    FTPAccountSheet account(window.get());
    account.showPanelWithWindow(remote.get());
    QApplication::processEvents();
    EXPECT_GE(checkUnfocusedWheel(&account, [&remote] { return archiveOf(*remote); }), 1);
    account.close();
}

// On a small screen (a netbook's 1024 × 600) the window, its settings page
// and its status line fit the screen, and what does not fit scrolls.
TEST_F(WheelTest, TheMainWindowFitsASmallScreen)
{
    window->allowClose();
    window.reset();
    UserDefaults::standardUserDefaults().removeObjectForKey("MainWindowFrame");
    window = std::make_unique<MainWindow>(*controller);
    window->show();
    const QRect room = window->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(QRect(window->pos(), window->size()))) << "a first start";

    // A place kept from a bigger screen.
    window->move(room.right() - 100, room.bottom() - 50);
    window->allowClose();
    window.reset();
    window = std::make_unique<MainWindow>(*controller);
    window->show();
    EXPECT_TRUE(room.contains(QRect(window->pos(), window->size()))) << "a place kept from a bigger screen";
}
