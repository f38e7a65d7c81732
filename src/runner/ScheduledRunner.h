// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// The scheduled runner's logic: its command line becomes one script for the
// application, or a listing of the stored sets.
//   vantory3runner [-l] [-quit | -sleep | -shutdown] [-id] <set> ...
namespace ScheduledRunner {

bool wantsListing(const QStringList& arguments);
// The script for the arguments (the program path first); nothing when no set remains.
std::optional<QString> scriptForArguments(QStringList arguments);
// One line per stored set dictionary: id, name, date, time, "" and "Folder" or "", tab-separated.
QString listing(const QVariantList& dictionaries);

// Runs the whole program and waits for the runs it started: exit status 0
// when every item was backed up, 1 when some failed, 2 when a run was
// cancelled or did not start, 3 when a set was not found (the reason on
// standard error). The listing always ends with 0.
int run(const QStringList& arguments);

} // namespace ScheduledRunner
