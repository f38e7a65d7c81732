// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>
#include <QTranslator>

// The English a user reads. The texts in the code and the message table are
// the application's keys ("2Files have been backuped"); this translator
// gives them plain English ("2 files backed up"), whatever the context.
// Texts it does not know stay as they are.
class EnglishTexts : public QTranslator {
    Q_OBJECT

public:
    explicit EnglishTexts(QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return m_texts.isEmpty(); }

private:
    QHash<QString, QString> m_texts;
};
