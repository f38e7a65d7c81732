#include "engine/MessageTable.h"

#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// The resource lives in a static library: it is registered by hand.
static void initializeEngineResources()
{
    Q_INIT_RESOURCE(engine);
}

MessageTable::MessageTable()
{
    initializeEngineResources();
    QFile file(QStringLiteral(":/Backup.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        SystemLog::write(QStringLiteral("Vantory3 cannot read its message table"));
        return;
    }
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = table.begin(); it != table.end(); ++it)
        m_texts.insert(it.key(), it.value().toString());
}

const MessageTable& MessageTable::shared()
{
    static const MessageTable table;
    return table;
}

QString MessageTable::message(const QString& key) const
{
    const auto it = m_texts.constFind(key);
    if (it != m_texts.constEnd()) // the table's text, in the user's words where a translator has them
        return QCoreApplication::translate("Backup", it.value().toUtf8().constData());
    SystemLog::write(QStringLiteral("Vantory3 message table has no entry for \"%1\"").arg(key));
    return key;
}
