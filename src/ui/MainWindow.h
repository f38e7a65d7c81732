#pragma once

#include <QMainWindow>

// The application's main window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The application quits: the window closes when asked from now on.
    void allowClose() { m_closeAllowed = true; }

signals:
    // The user closed the window: the application decides whether to quit.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_closeAllowed = false;
};
