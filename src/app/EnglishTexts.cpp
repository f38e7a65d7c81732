// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EnglishTexts.h"

#include "util/TextTable.h"

// The resource lives in a static library: it is registered by hand.
static void initializeAppResources()
{
    Q_INIT_RESOURCE(app);
}

EnglishTexts::EnglishTexts(QObject* parent)
    : QTranslator(parent)
{
    initializeAppResources();
    m_texts = TextTable::read(QStringLiteral(":/app/English.json"));
}

QString EnglishTexts::translate(const char*, const char* sourceText, const char*, int) const
{
    // An empty answer tells Qt to keep the source text.
    return m_texts.value(QString::fromUtf8(sourceText));
}
