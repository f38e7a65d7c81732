// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the user's standard folders are, the application's own folders, unique
// file names, the application's version and simple queries of the system.
namespace PathUtility {

// The standard folder of the current user for a four-character folder type
// ('cusr' home, 'utmp' temporary items, 'pref' preferences, 'asup' application
// support, 'docs' documents, 'desk' desktop, 'dlod' downloads); empty for an
// unknown type.
QString folderPathForFolderType(const QString& folderType);

QString userFolderPath();
QString userTempFolderPath();
QString preferenceFolderPath();

// The named folder below the application-support, documents or temporary
// folder, created with any missing parents when absent.
QString applicationSupportPathForName(const QString& name);
QString userDocumentPathForName(const QString& name);
QString temporaryFolderPathForName(const QString& name);

// Whether `child` lies below `parent`, compared at folder boundaries:
// "/a/Doc" is not a parent of "/a/Documents", and a path is not inside itself.
bool isInsideFolder(const QString& parent, const QString& child);
// A relative path that stays below the folder it is joined to: not absolute,
// no ".." component. Paths from scripts, lists and archives are checked so.
bool staysInside(const QString& relativePath);

// A path below a root: the root itself for an empty relative path.
QString joined(const QString& root, const QString& relative);

// The last component of a path ("c" of "/a/b/c"), and the path without it
// ("/a/b"; "/" for "/c"; empty for a path without "/").
QString lastComponent(const QString& path);
QString parentPath(const QString& path);

// A stored folder path in one form: no "/" at its end ("/" itself stays).
QString withoutTrailingSlashes(const QString& path);

// The path itself when free, else "name_1.ext", "name_2.ext", … (or "name_1").
QString uniqueFileName(const QString& path);

// The desktop's download folder, and whether a download is still running in it.
QString downloadsPath();
bool downLoadingFile();

// The version "3.5.1" as 351; "3" as 300, "10.2" as 102.
int versionNumberFromString(const QString& version);
int applicationVersionNumber();

// Physical processor cores, never less than 1. The sysfs root is a parameter
// so that a missing or odd topology can be tried.
int numOfProcessorCores();
int numOfProcessorCores(const QString& sysfsCpuRoot);

// Opens an address (a text is percent-escaped first) with the desktop's handler.
bool openURL(const QString& address);

void showManualIfItIsFirstLaunch();
void showManual();

} // namespace PathUtility
