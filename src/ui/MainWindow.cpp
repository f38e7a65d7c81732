#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantory3"));
    auto* label = new QLabel(tr("Vantory3"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(720, 480);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until the application has decided to quit (a quit
    // closes every window first, so then it goes).
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    event->ignore();
    emit closeRequested();
}
