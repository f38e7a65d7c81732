// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QPointer>
#include <QTextBrowser>

class QTimer;


// The log tab: the coloured log of the selected set's last run, or of its
// run in progress as it grows.
class LogView : public QTextBrowser {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);

    // Empties the view; with a set, shows its log.
    void setLogDataToTextView(BackupSet* set);
    BackupSet* shownSet() const { return m_set; }

private:
    void showLiveLog();

    QPointer<BackupSet> m_set;
    QTimer* m_liveTimer;
    QMetaObject::Connection m_runEnded;
    quint64 m_shownRevision = 0;
};
