// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class UserDefaults;

// The application's settings that a user may read and change from outside
// (vantory3ctl config, over the bus), by their keys in the settings file.
//
// Only the settings of the table can be changed, each checked by its kind
// and its meaning (a number in its range, one of its words, at most seven
// label names) before it is stored; a refused value stores nothing and the
// error says why. Internal keys (the sets' data, the last identifier, the
// restart count, the programs that are run for schedules) are not in the
// table and are never written. The value "default" removes the stored
// value, which gives the setting its default again. A change takes effect
// at the application's next read of the setting: at once for the headless
// answers, at the next run for the limits.
namespace ConfigFields {

enum class Kind { Bool, Int, Choice, List };

struct Setting {
    const char* key;
    Kind kind;
    // Int: the range and the default; Choice: the words, the first the
    // default (stored as no value); List: the most items.
    qint64 low = 0;
    qint64 high = 0;
    QVariant defaultValue;
    QStringList choices;
    const char* meaning = "";
};

// Every setting a user may change, in the order they are listed.
const QList<Setting>& table();
// The setting of a key, or null.
const Setting* find(const QString& key);

// The value as the application reads it (its default when none is stored).
QVariant valueOf(const Setting& setting, UserDefaults& defaults);
// The value as a line of text: true/false, a number, a word, texts joined with ",".
QString text(const QVariant& value);
// What is allowed, in words ("0 to 64", "cancel, run", "true or false").
QString allowed(const Setting& setting);

// Every setting: key -> {value, kind, allowed, default, meaning}.
QVariantMap describe(UserDefaults& defaults);

// Checks a value (typed, or as text: "true", "42", "run", "a,b") for the
// key: empty when it may be stored, with the value to store in `stored`
// (invalid: the stored value is removed); otherwise why not.
QString check(const QString& key, const QVariant& value, QVariant* stored);
// Checks and stores; empty when stored, otherwise why nothing was.
QString change(UserDefaults& defaults, const QString& key, const QVariant& value);

} // namespace ConfigFields
