// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/TextTable.h"

#include "util/SystemLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace TextTable {

// Opens the file and copies each member of its JSON object into the hash.
QHash<QString, QString> read(const QString& path)
{
    QHash<QString, QString> texts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SystemLog::write(QStringLiteral("Vantory3 cannot read its texts %1").arg(path));
        return texts;
    }
    // Text that is not a JSON object gives an empty object here, and so an empty hash.
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = table.begin(); it != table.end(); ++it)
        texts.insert(it.key(), it.value().toString());
    return texts;
}

} // namespace TextTable
