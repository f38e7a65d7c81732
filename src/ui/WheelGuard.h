// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Value controls (drop-downs, spin boxes, date and time fields, sliders)
// take the mouse wheel only once they have the focus: a wheel turned over
// one that the user has not clicked scrolls the page around it instead,
// so scrolling a settings page never changes, and saves, a value. The
// controls no longer take the focus from the wheel either.
class WheelGuard : public QObject {
    Q_OBJECT

public:
    // One guard for the whole application; each window calls it, the
    // first call installs it.
    static void install();

    // Whether the wheel over this widget would change a value.
    static bool guards(const QObject* watched);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
