// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

bool hasFocusWithin(const QWidget* widget)
{
    const QWidget* focus = QApplication::focusWidget();
    return widget->hasFocus() || (focus && widget->isAncestorOf(focus));
}

} // namespace

void WheelGuard::install()
{
    static QPointer<WheelGuard> installed;
    QCoreApplication* application = QCoreApplication::instance();
    if (installed || !application)
        return;
    installed = new WheelGuard(application);
    application->installEventFilter(installed);
    // Controls polished before the guard came take no focus from the wheel either.
    for (QWidget* widget : QApplication::allWidgets())
        if (guards(widget) && !qobject_cast<const QScrollBar*>(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
}

bool WheelGuard::guards(const QObject* watched)
{
    return qobject_cast<const QComboBox*>(watched) || qobject_cast<const QAbstractSpinBox*>(watched)
        || qobject_cast<const QAbstractSlider*>(watched);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel)
        return false;
    if (!watched->isWidgetType() || !guards(watched))
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // A scroll bar is a slider too: its wheel is the page's scrolling.
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    if (event->type() == QEvent::Polish) {
        // The wheel does not give these controls the focus; a click or Tab does.
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (hasFocusWithin(widget))
        return false;
    // Not delivered and not accepted: the application hands the wheel on
    // to the parents, and the scroll area around the control scrolls.
    event->ignore();
    return true;
}
