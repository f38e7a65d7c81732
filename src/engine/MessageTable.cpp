// SPDX-License-Identifier: GPL-3.0-or-later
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
    // In the user's words where a translator has them, once: messages are
    // looked up for every item of a run.
    for (QString& text : m_texts)
        text = QCoreApplication::translate("Backup", text.toUtf8().constData());
}

const MessageTable& MessageTable::shared()
{
    static const MessageTable table;
    return table;
}

QString MessageTable::message(const QString& key) const
{
    const auto it = m_texts.constFind(key);
    if (it != m_texts.constEnd())
        return it.value();
    SystemLog::write(QStringLiteral("Vantory3 message table has no entry for \"%1\"").arg(key));
    return key;
}
