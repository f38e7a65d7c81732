// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <optional>

#include <functional>

// vantory3ctl: the sets and settings of the running application from a
// terminal or a script. When it is not running, the bus starts it headless;
// where the bus cannot (nothing installed: a build tree), the Vantory3 beside
// this program is started headless, with one line on standard error.
//
// Exit status: 0 done (every item of a run succeeded), 1 a run ended with
// failed items, 2 a run was cancelled or could not start (or the command
// was wrong, or a host was not trusted), 3 a set was not found; the reason is one line on standard error.
class Vantory3Ctl {
public:
    enum Status { Done = 0, ItemsFailed = 1, NotRun = 2, NotFound = 3 };

    Vantory3Ctl(QTextStream& out, QTextStream& err, bool terminal);

    int run(const QStringList& arguments);

private:
    int list(const QStringList& arguments);
    int show(const QStringList& arguments);
    int create(const QStringList& arguments);
    int change(const QStringList& arguments);
    int remove(const QStringList& arguments);
    int runSets(const QStringList& arguments);
    int cancel(const QStringList& arguments);
    int log(const QStringList& arguments);
    int schedule(const QStringList& arguments);
    int preview(const QStringList& arguments);
    int restore(const QStringList& arguments);
    int versions(const QStringList& arguments);
    int config(const QStringList& arguments);
    int trustHost(const QStringList& arguments);
    // The application on the bus: started by the bus, or else beside this
    // program; false (and why on standard error) when it cannot be.
    bool reachApplication();
    int help(const QString& command);
    // A password typed without echo on the terminal, or one line of standard
    // input; none (and why on standard error) when there is none.
    std::optional<QString> readPassword(bool fromInput);

    // Calls the sets interface; an error reply is reported and answered as a status.
    bool call(const QString& method, const QVariantList& arguments, QVariantList* reply, int* status);
    QString script(const QString& sentence, int* status);
    // Waits for a run; `start` starts it (false: not started, with the status).
    // `after`: the set's latest run number before the request (Show's "runNumber").
    int waitForRun(qlonglong id, const QString& name, const std::function<bool(int*)>& start = {}, qulonglong after = 0);

    QTextStream& m_out;
    QTextStream& m_err;
    bool m_terminal;
    bool m_json = false;
    QDBusConnection m_bus;
};
