#include "ui/MainWindow.h"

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
