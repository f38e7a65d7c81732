#include "app/EnglishTexts.h"

#include "util/SystemLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// The resource lives in a static library: it is registered by hand.
static void initializeAppResources()
{
    Q_INIT_RESOURCE(app);
}

EnglishTexts::EnglishTexts(QObject* parent)
    : QTranslator(parent)
{
    initializeAppResources();
    QFile file(QStringLiteral(":/app/English.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        SystemLog::write(QStringLiteral("Vantory3 cannot read its English texts"));
        return;
    }
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = table.begin(); it != table.end(); ++it)
        m_texts.insert(it.key(), it.value().toString());
}

QString EnglishTexts::translate(const char*, const char* sourceText, const char*, int) const
{
    // An empty answer tells Qt to keep the source text.
    return m_texts.value(QString::fromUtf8(sourceText));
}
