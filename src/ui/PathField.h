// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QMimeData;
class QPushButton;

// A path field of the set editor: the path as text, a button that opens a
// chooser, and folders or files dropped onto it from a file manager.
class PathField : public QWidget {
    Q_OBJECT

public:
    explicit PathField(QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_lineEdit; }
    QPushButton* chooseButton() const { return m_choose; }
    // Whether a drop is taken now (one set selected, not an FTP destination).
    void setDropAllowed(std::function<bool()> allowed) { m_dropAllowed = std::move(allowed); }

signals:
    void chooseRequested();
    void pathDropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QString droppedPath(const QMimeData* data);

    QLineEdit* m_lineEdit;
    QPushButton* m_choose;
    std::function<bool()> m_dropAllowed;
};
