// SPDX-License-Identifier: GPL-3.0-or-later
// Test tool: writes `count` keys "<prefix>0" … into the shared settings store,
// one transaction each, as another program of the application would.
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    const QString prefix = args.at(1);
    const int count = args.at(2).toInt();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (int i = 0; i < count; ++i) {
        if (!defaults.setObject(prefix + QString::number(i), i))
            return 1;
    }
    return 0;
}
