// SPDX-License-Identifier: GPL-3.0-or-later
// A race the ThreadSanitizer build must see, run by the suite of that build:
// a worker reads a set's name while the window's editor changes it, nothing
// ordering the two. It shows that the hand-overs marked for Qt (QtHandOffs)
// do not hide what they must not: the test passes when the report appears.

#include "sets/BackupSet.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName(QStringLiteral("Documents"));
    std::atomic<bool> stop{false};
    qsizetype read = 0;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        while (!stop) {
            read += set->name().size(); // the live set, not a snapshot
            QThread::yieldCurrentThread();
        }
    }));
    worker->start();
    QTimer::singleShot(20, &application, [&] { set->setName(QStringLiteral("Documents, edited")); });
    QTimer::singleShot(100, &application, [&] {
        stop = true;
        application.quit();
    });
    application.exec();
    worker->wait();
    std::printf("read %lld characters, name %s\n", static_cast<long long>(read), qPrintable(set->name()));
    return 0;
}
