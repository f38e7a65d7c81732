// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UserGuide.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace UserGuide {

// Finds the guide's HTML page by its place relative to the running program and hands it to the
// desktop's browser. location() tries the installed layout before the build tree and keeps nothing
// between calls, so open() looks on the disk each time. open() falls back to a message box when
// there is no page or the hand-over to a browser fails.
QString location()
{
    const QDir programs(QCoreApplication::applicationDirPath());
    // Installed: <prefix>/bin and <prefix>/share/doc/vantory3; built: build/bin and build/data.
    for (const char* page : {"../share/doc/vantory3/user-guide/index.html", "../data/user-guide/index.html"}) {
        // filePath() only joins the two parts; the ".." stays in the path until
        // canonicalFilePath() resolves it.
        const QFileInfo file(programs.filePath(QLatin1String(page)));
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return {};
}

void open(QWidget* parent)
{
    const QString page = location();
    if (page.isEmpty()) {
        QMessageBox::information(parent, QObject::tr("User Guide"),
                                 QObject::tr("The user guide is not installed on this computer (some systems leave "
                                             "out documentation). It is docs/USER-GUIDE.md in Vantory3's source."));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
        QMessageBox::information(parent, QObject::tr("User Guide"),
                                 QObject::tr("No web browser answered. The user guide is at\n%1").arg(page));
    }
}

} // namespace UserGuide
