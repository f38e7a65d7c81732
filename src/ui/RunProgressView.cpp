// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RunProgressView.h"

#include "engine/BackupProgressWindowController.h"
#include "ui/Icons.h"
#include "ui/WheelGuard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Draws one backup run as a bar, a count and a status line with pause and stop buttons, and gives
// that panel a window of its own. The view keeps no run state: clicks go to the controller, and
// signals from the controller and its display come back to showPauseState and showDisplay, which
// read the state afresh. The panel has a full size for the window and a small one that can ask for
// that window. View and window hold the controller through a QPointer, since it may be gone before
// they are.
constexpr int kBarSteps = 10000;

} // namespace

RunProgressView::RunProgressView(BackupProgressWindowController& controller, Size size, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_size(size)
    , m_bar(new QProgressBar(this))
    , m_count(new QLabel(this))
    , m_status(new QLabel(this))
    , m_pause(new QToolButton(this))
    , m_stop(new QToolButton(this))
{
    auto* grid = new QGridLayout(this);
    // Only the small view has a name row, so the rows below it are counted rather than fixed: the
    // bar is in row 1 there and in row 0 of the full view.
    int row = 0;
    if (size == Size::Small) {
        grid->setContentsMargins(4, 4, 4, 4);
        auto* name = new QLabel(controller.backupSet().name().toHtmlEscaped(), this);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        grid->addWidget(name, row++, 0, 1, 3);
    }
    m_bar->setTextVisible(false);
    grid->addWidget(m_bar, row, 0);
    m_pause->setIcon(Icons::named(QStringLiteral("media-playback-pause")));
    m_pause->setToolTip(tr("Pause"));
    m_pause->setCheckable(true);
    m_stop->setIcon(Icons::named(QStringLiteral("process-stop")));
    m_stop->setToolTip(tr("Stop (with Shift: pause)"));
    m_stop->setAccessibleName(tr("Stop"));
    m_pause->setAccessibleName(tr("Pause"));
    if (size == Size::Full) {
        // The run window has room to say what its buttons do.
        for (QToolButton* button : {m_pause, m_stop})
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_stop->setText(tr("Stop"));
    }
    grid->addWidget(m_pause, row, 1);
    grid->addWidget(m_stop, row, 2);
    ++row;

    auto* countRow = new QHBoxLayout;
    if (size == Size::Full) {
        m_disclose = new QToolButton(this);
        m_disclose->setAutoRaise(true);
        m_disclose->setToolTip(tr("Show details"));
        m_disclose->setAccessibleName(tr("Details"));
        connect(m_disclose, &QToolButton::clicked, &controller, &BackupProgressWindowController::disclose);
        countRow->addWidget(m_disclose);
    }
    countRow->addWidget(m_count, 1);
    if (size == Size::Small) {
        auto* open = new QToolButton(this);
        open->setText(tr("Window"));
        open->setToolTip(tr("Show the run window"));
        open->setAutoRaise(true);
        connect(open, &QToolButton::clicked, this, &RunProgressView::windowRequested);
        countRow->addWidget(open);
    }
    grid->addLayout(countRow, row++, 0, 1, 3);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(false);
    m_status->setMinimumWidth(1);
    // With the Ignored policy and a minimum width of 1, a long item path cannot force the window
    // wider; the text is shortened to fit in showDisplay instead.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(m_status, row++, 0, 1, 3);
    grid->setColumnStretch(0, 1);

    connect(m_pause, &QToolButton::clicked, &controller, &BackupProgressWindowController::pause);
    // The Shift key is read at the moment of the click and passed on as a flag. The controller is
    // the context object, so the connection ends with it.
    connect(m_stop, &QToolButton::clicked, &controller, [this] {
        if (m_controller)
            m_controller->stopBackupWork(QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    connect(&controller, &BackupProgressWindowController::pauseStateChanged, this, &RunProgressView::showPauseState);
    connect(&controller.display(), &ProgressDisplay::changed, this, &RunProgressView::showDisplay);
    // The signals report changes only, and a view may be made in the middle of a run, so both
    // states are drawn once here.
    showDisplay();
    showPauseState(controller.isPaused());
}

void RunProgressView::showDisplay()
{
    if (!m_controller)
        return;
    const ProgressDisplay& display = m_controller->display();
    if (display.indeterminate()) {
        // A busy bar while it animates; an empty one once stopped.
        m_bar->setRange(0, display.animating() ? 0 : 1);
        m_bar->setValue(0);
    } else {
        // The bar takes int values but the display counts in 64 bits, so progress is scaled to
        // kBarSteps: 3 of 4 gives 7500. A maximum of at least 1 prevents a division by zero, and
        // the clamp keeps a value past the maximum at a full bar.
        const qint64 maximum = std::max<qint64>(display.maximum(), 1);
        m_bar->setRange(0, kBarSteps);
        m_bar->setValue(static_cast<int>(std::clamp<qint64>(display.value(), 0, maximum) * kBarSteps / maximum));
    }
    m_count->setText(display.paused() ? tr("Paused — %1").arg(display.countText()) : display.countText());
    // Before the first item there is nothing to name yet: say what goes on.
    const QString status = !display.statusText().isEmpty() ? display.statusText()
        : display.paused()                                 ? tr("Paused.")
                                                           : tr("Looking at the items…");
    // A label that has not been laid out has no useful width yet, so at least 200 pixels are
    // assumed. The tooltip carries the whole text.
    m_status->setText(fontMetrics().elidedText(status, Qt::ElideMiddle, std::max(m_status->width(), 200)));
    m_status->setToolTip(status);
    const bool statusShown = m_size == Size::Full && display.statusVisible();
    m_status->setVisible(statusShown);
    if (m_disclose) {
        m_disclose->setArrowType(statusShown ? Qt::DownArrow : Qt::RightArrow);
        m_disclose->setToolTip(statusShown ? tr("Hide details") : tr("Show details"));
    }
}

void RunProgressView::showPauseState(bool paused)
{
    // A click toggles the checkable button by itself; this sets it to what the controller reports.
    // setChecked does not emit clicked, so pause is not called again from here.
    m_pause->setChecked(paused);
    m_pause->setIcon(Icons::named(paused ? QStringLiteral("media-playback-start") : QStringLiteral("media-playback-pause")));
    m_pause->setToolTip(paused ? tr("Resume") : tr("Pause"));
    if (m_size == Size::Full)
        m_pause->setText(paused ? tr("Resume") : tr("Pause"));
}

RunWindow::RunWindow(BackupProgressWindowController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_controller(&controller)
    , m_view(new RunProgressView(controller, RunProgressView::Size::Full, this))
{
    WheelGuard::install();
    const BackupSet& set = controller.backupSet();
    setWindowTitle(tr("%1 — Vantory3").arg(set.name().isEmpty() ? tr("Untitled") : set.name()));
    // The window must outlive a close, because the same one is shown again later; its owner
    // deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Backing up “%1”").arg(set.name().toHtmlEscaped()), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    // A restore is known once it has started.
    connect(&controller.display(), &ProgressDisplay::changed, heading, [heading, &controller, name = set.name()] {
        if (controller.isRestore())
            heading->setText(tr("Restoring from the backup of “%1”").arg(name.toHtmlEscaped()));
    });
    layout->addWidget(m_view);
    resize(std::max(sizeHint().width(), 460), sizeHint().height());

    // Each new run window opens down and to the right of the last one.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The size set above is used here, so the resize has to come first. The frame is centred
        // across the screen with its top a fifth of the way down: 200 pixels down when 1000 are
        // available. The cascade offset is then added to that corner.
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(available.center());
        frame.moveTop(available.top() + available.height() / 5);
        move(frame.topLeft() + BackupProgressWindowController::nextCascadeOffset(frame, available));
    }
}

// While the controller counts the window as visible, it is told of the close first and the event
// is refused. Otherwise, or once the controller is gone, the close is accepted as usual.
void RunWindow::closeEvent(QCloseEvent* event)
{
    // Closing hides the window; the run goes on in the small view.
    if (m_controller && m_controller->windowVisible()) {
        m_controller->windowShouldClose();
        event->ignore();
        hide();
        return;
    }
    event->accept();
}
