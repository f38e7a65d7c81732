// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QWidget>

#include <memory>

class BackupProgressWindowController;
class QVBoxLayout;
class RunProgressView;
class RunWindow;

// The small progress views of running sets, in order of arrival, in the
// main window; shown only while there is one.
class ProgressArea : public QWidget {
    Q_OBJECT

public:
    explicit ProgressArea(QWidget* parent = nullptr);

    void addNewProgressView(RunProgressView* view);
    void removeProgressView(RunProgressView* view);
    QList<RunProgressView*> progressViewArray() const { return m_views; }

private:
    void relocateProgressViews();

    QVBoxLayout* m_layout;
    QList<RunProgressView*> m_views;
};

// One run window per run controller made, and its small view in the main
// window while the window is closed. Both go when the run is handed back.
class RunWindows : public QObject {
    Q_OBJECT

public:
    explicit RunWindows(ProgressArea& area, QObject* parent = nullptr);
    ~RunWindows() override;

    RunWindow* windowOf(const BackupProgressWindowController* controller) const;
    RunProgressView* smallViewOf(const BackupProgressWindowController* controller) const;

private:
    struct Run {
        std::unique_ptr<RunWindow> window;
        RunProgressView* smallView = nullptr; // owned by the area while shown
    };
    void created(BackupProgressWindowController* controller);
    void addSmallView(BackupProgressWindowController* controller);
    void removeSmallView(BackupProgressWindowController* controller);
    void forget(QObject* controller);

    ProgressArea& m_area;
    QHash<const QObject*, std::shared_ptr<Run>> m_runs;
};
