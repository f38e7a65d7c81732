// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSetImport.h"

#include "sets/BackupSetStore.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

// Sets are made for this long at a time before the events get their turn:
// short enough that a call on the bus is answered without a noticeable wait.
constexpr qint64 kSliceMilliseconds = 20;

} // namespace

BackupSetImport::BackupSetImport(QString path, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_slices(new QTimer(this))
{
    m_slices->setSingleShot(true);
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &BackupSetImport::makeSlice);
}

BackupSetImport::~BackupSetImport()
{
    if (m_reader)
        m_reader->wait();
}

void BackupSetImport::start()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Reading;
    m_reader.reset(QThread::create([this] {
        m_readOK = false;
        if (std::optional<QJsonArray> entries = BackupSetStore::readExportFile(m_path, &m_readError)) {
            m_entries = std::move(*entries);
            m_readOK = true;
        }
    }));
    connect(m_reader.get(), &QThread::finished, this, &BackupSetImport::read);
    m_reader->start();
}

void BackupSetImport::read()
{
    if (m_state != State::Reading)
        return;
    if (!m_readOK) {
        end({}, m_readError);
        return;
    }
    m_state = State::Making;
    makeSlice();
}

void BackupSetImport::makeSlice()
{
    if (m_state != State::Making)
        return;
    QElapsedTimer slice;
    slice.start();
    // The preparation may ask the user (a dialog with events of its own),
    // and the import may be cancelled meanwhile: it stays until the
    // preparation has returned (deleteWhenIdle).
    const QPointer<BackupSetImport> self(this);
    while (m_next < m_entries.size() && slice.elapsed() < kSliceMilliseconds) {
        for (const BackupSetPtr& set : BackupSetStore::setsFromArchives(m_entries, m_next, m_next + 1)) {
            if (m_prepare) {
                m_preparing = true;
                m_prepare(set);
                m_preparing = false;
            }
            if (!self)
                return;
            if (m_deleteWhenIdle) {
                deleteLater();
                return;
            }
            if (m_state != State::Making)
                return;
            m_sets.append(set);
        }
        ++m_next;
    }
    if (m_next < m_entries.size()) {
        m_slices->start();
        return;
    }
    m_entries = {};
    end(std::exchange(m_sets, {}), QString());
}

void BackupSetImport::cancel(const QString& why)
{
    if (m_state == State::Ended)
        return;
    m_slices->stop();
    m_sets.clear();
    end({}, why);
}

void BackupSetImport::deleteWhenIdle()
{
    if (m_preparing)
        m_deleteWhenIdle = true;
    else
        deleteLater();
}

void BackupSetImport::end(const QList<BackupSetPtr>& sets, const QString& why)
{
    m_state = State::Ended;
    emit ended(sets, why);
}
