#pragma once

#include <QMainWindow>

// The application's main window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

signals:
    // The user closed the window: the application decides whether to quit.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};
