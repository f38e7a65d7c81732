#include "engine/MessageTable.h"

#include "util/SystemLog.h"
#include "util/TextTable.h"

#include <QCoreApplication>

// The resource lives in a static library: it is registered by hand.
static void initializeEngineResources()
{
    Q_INIT_RESOURCE(engine);
}

MessageTable::MessageTable()
{
    initializeEngineResources();
    m_texts = TextTable::read(QStringLiteral(":/Backup.json"));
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
