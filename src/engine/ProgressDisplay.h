// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

// What a run's progress display shows: the bar, the count text and the status
// line. The run window and the small progress view observe it; the unit
// changes it on the main thread only.
class ProgressDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY changed)
    Q_PROPERTY(bool animating READ animating NOTIFY changed)
    Q_PROPERTY(qint64 maximum READ maximum NOTIFY changed)
    Q_PROPERTY(qint64 value READ value NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusVisible READ statusVisible WRITE setStatusVisible NOTIFY changed)
    // The run waits for the user's resume: the numbers stand still.
    Q_PROPERTY(bool paused READ paused NOTIFY changed)

public:
    using QObject::QObject;

    bool indeterminate() const { return m_indeterminate; }
    bool animating() const { return m_animating; }
    qint64 maximum() const { return m_maximum; }
    qint64 value() const { return m_value; }
    QString countText() const { return m_countText; }
    QString statusText() const { return m_statusText; }
    bool statusVisible() const { return m_statusVisible; }
    bool paused() const { return m_paused; }
    int updateCount() const { return m_updates; }

    void setIndeterminate(bool animating)
    {
        m_indeterminate = true;
        m_animating = animating;
        notify();
    }
    void setDeterminate(qint64 maximum, qint64 value)
    {
        m_indeterminate = false;
        m_maximum = maximum;
        m_value = value;
        notify();
    }
    void stopAnimation()
    {
        m_animating = false;
        notify();
    }
    void setCountText(const QString& text)
    {
        m_countText = text;
        notify();
    }
    void setStatusText(const QString& text)
    {
        m_statusText = text;
        notify();
    }
    void setStatusVisible(bool visible)
    {
        m_statusVisible = visible;
        notify();
    }
    void setPaused(bool paused)
    {
        m_paused = paused;
        notify();
    }

signals:
    void changed();

private:
    void notify()
    {
        ++m_updates;
        emit changed();
    }

    bool m_indeterminate = true;
    bool m_animating = false;
    qint64 m_maximum = 0;
    qint64 m_value = 0;
    QString m_countText;
    QString m_statusText;
    bool m_statusVisible = true;
    bool m_paused = false;
    int m_updates = 0;
};
