// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// A tmpfs of a few hundred kilobytes mounted on a folder of the test's own,
// unmounted when it goes. Mounting needs root (the suite runs as root in
// CI); where it is not allowed, mounted() is false and the test skips.
class SmallFileSystem {
public:
    SmallFileSystem(const QString& folder, const QString& size)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder})
            == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    static const char* skipReason() { return "a tmpfs cannot be mounted here (mounting needs root)"; }

private:
    QString m_folder;
    bool m_mounted = false;
};
