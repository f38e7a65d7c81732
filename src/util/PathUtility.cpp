// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/PathUtility.h"

#include "Version.h"
#include "platform/UserDefaults.h"
#include "util/StringUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace PathUtility {

namespace {

// Finds the user's folders, works on paths as text, and asks the system about downloads,
// processors and the program's manual. Folder lookups go through folderPathForFolderType, whose
// result createdFolder extends and creates on disk. The path helpers from isInsideFolder to
// withoutTrailingSlashes only compare and cut strings, so they neither touch the disk nor resolve
// ".." or links. The manual functions build on openURL, and UserDefaults remembers that the first
// launch has passed.
QString standardLocation(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

// The path is returned even when the folder could not be made; the failure shows only in the
// system log, so a caller that needs the folder has to notice it when using it.
QString createdFolder(const QString& parent, const QString& name)
{
    const QString path = QDir(parent).filePath(name);
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        SystemLog::write(QStringLiteral("Vantory3 could not create the folder %1").arg(path));
    return path;
}

// A file that cannot be opened gives an empty text, the same as an empty file. Trimming drops the
// line break that ends a sysfs value.
QString readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

} // namespace

QString folderPathForFolderType(const QString& folderType)
{
    if (folderType == QLatin1String("cusr"))
        return QDir::homePath();
    if (folderType == QLatin1String("utmp"))
        return QDir::tempPath();
    if (folderType == QLatin1String("pref"))
        return standardLocation(QStandardPaths::GenericConfigLocation);
    if (folderType == QLatin1String("asup"))
        return standardLocation(QStandardPaths::GenericDataLocation);
    if (folderType == QLatin1String("docs"))
        return standardLocation(QStandardPaths::DocumentsLocation);
    if (folderType == QLatin1String("desk"))
        return standardLocation(QStandardPaths::DesktopLocation);
    if (folderType == QLatin1String("dlod"))
        return standardLocation(QStandardPaths::DownloadLocation);
    return {};
}

QString userFolderPath() { return folderPathForFolderType(QStringLiteral("cusr")); }
QString userTempFolderPath() { return folderPathForFolderType(QStringLiteral("utmp")); }
QString preferenceFolderPath() { return folderPathForFolderType(QStringLiteral("pref")); }

QString applicationSupportPathForName(const QString& name)
{
    return createdFolder(folderPathForFolderType(QStringLiteral("asup")), name);
}

QString userDocumentPathForName(const QString& name)
{
    return createdFolder(folderPathForFolderType(QStringLiteral("docs")), name);
}

QString temporaryFolderPathForName(const QString& name)
{
    return createdFolder(QDir::tempPath(), name);
}

bool isInsideFolder(const QString& parent, const QString& child)
{
    if (parent.isEmpty() || child.isEmpty() || parent == child || !child.startsWith(parent))
        return false;
    // The child is longer than the parent here, so the index is in range. For "/a/Doc" and
    // "/a/Documents" the character at 6 is "u", not "/", and the answer is no. A parent such as
    // "/" already ends at a boundary.
    return parent.endsWith(QLatin1Char('/')) || child.at(parent.size()) == QLatin1Char('/');
}

QString joined(const QString& root, const QString& relative)
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString withoutTrailingSlashes(const QString& path)
{
    qsizetype length = path.size();
    // Stopping at length 1 keeps "/" itself; an empty path stays empty.
    while (length > 1 && path.at(length - 1) == QLatin1Char('/'))
        --length;
    return path.left(length);
}

QString uniqueFileName(const QString& path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Only the last extension is split off, so a taken "a.tar.gz" is tried next as "a.tar_1.gz".
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    for (int counter = 1;; ++counter) {
        const QString candidate = suffix.isEmpty() ? QStringLiteral("%1_%2").arg(stem, QString::number(counter))
                                                   : QStringLiteral("%1_%2.%3").arg(stem, QString::number(counter), suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString downloadsPath()
{
    return folderPathForFolderType(QStringLiteral("dlod"));
}

bool downLoadingFile()
{
    const QString folder = downloadsPath();
    // QDir takes an empty path for the current directory, which would then be searched instead.
    if (folder.isEmpty())
        return false;
    // Browsers on this desktop mark unfinished downloads with these extensions.
    static const QStringList kPartial{QStringLiteral("download"), QStringLiteral("part"),
                                      QStringLiteral("crdownload")};
    // Folders and hidden items count too, but only at the top level of the download folder.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return std::any_of(entries.begin(), entries.end(), [](const QString& entry) {
        // suffix() is the part after the last dot, so "film.mkv.part" matches "part"; the
        // comparison is case-sensitive.
        return kPartial.contains(QFileInfo(entry).suffix());
    });
}

int versionNumberFromString(const QString& version)
{
    QString digits = StringUtility::removeString(version, QStringLiteral("."));
    // Pads to three digits so that short versions compare with longer ones: "3.5" becomes "35" and
    // then 350. Text that is not a number once the dots are gone gives 0.
    for (int padding = 0; padding < 2 && digits.size() < 3; ++padding)
        digits.append(QLatin1Char('0'));
    return digits.toInt();
}

// Whole components are compared, so "a..b" passes while "a/../b" does not. An empty path passes
// and stands for the root itself.
bool staysInside(const QString& relativePath)
{
    return !relativePath.startsWith(QLatin1Char('/'))
           && !relativePath.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

int applicationVersionNumber()
{
    return versionNumberFromString(QString::fromLatin1(BuildInfo::version));
}

int numOfProcessorCores(const QString& sysfsCpuRoot)
{
    // A physical core is one (package, core) pair among the logical CPUs.
    QSet<QString> cores;
    // The digit in the pattern leaves out neighbours such as cpufreq and cpuidle.
    QDirIterator it(sysfsCpuRoot, {QStringLiteral("cpu[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString cpu = it.next();
        const QString core = readSmallFile(cpu + QStringLiteral("/topology/core_id"));
        const QString package = readSmallFile(cpu + QStringLiteral("/topology/physical_package_id"));
        if (!core.isEmpty())
            cores.insert(package + QLatin1Char(':') + core);
    }
    if (!cores.isEmpty())
        return static_cast<int>(cores.size());
    // Zero tells the overload without a parameter that no topology was found.
    return 0;
}

int numOfProcessorCores()
{
    const int physical = numOfProcessorCores(QStringLiteral("/sys/devices/system/cpu"));
    if (physical > 0)
        return physical;
    // The fallback counts logical processors online, so it may exceed the number of physical
    // cores; a failed query gives 1.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool openURL(const QString& address)
{
    // Escaping comes first because strict mode refuses characters that a URL must not hold as they
    // are, such as spaces.
    const QUrl url(StringUtility::escapedStringWithPercent(address), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return false;
    // The address is one argument of the desktop's opener, never shell text.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void showManual()
{
    // The manual is looked for in the share folder beside the program's own folder.
    const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/vantory3/");
    // The order is the preference: the first file that exists is opened and the other is not
    // tried.
    for (const QString& name : {QStringLiteral("Manual.html"), QStringLiteral("ReadMe.html")}) {
        if (QFileInfo::exists(base + name)) {
            openURL(QUrl::fromLocalFile(QFileInfo(base + name).absoluteFilePath()).toString());
            return;
        }
    }
    SystemLog::write(QStringLiteral("Vantory3 has no manual installed in %1").arg(base));
}

void showManualIfItIsFirstLaunch()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (defaults.boolForKey(QStringLiteral("NotFirstLaunch")))
        return;
    showManual();
    // Set whether or not a manual was found, so a missing one is not looked for again at the next
    // launch.
    defaults.setObject(QStringLiteral("NotFirstLaunch"), true);
}

} // namespace PathUtility
