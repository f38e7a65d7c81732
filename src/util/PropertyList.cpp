// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/PropertyList.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace PropertyList {

namespace {

// Turns XML into nested QVariant values by recursive descent over one stream reader. readValue
// chooses by element name and calls readDictionary or readArray, which call it again for their
// contents. The functions share the reader's position: each is entered on a start element and, on
// success, leaves the reader at that element's end, which the loops rely on to find the next
// sibling.
std::optional<QVariant> readValue(QXmlStreamReader& xml);

std::optional<QVariant> readDictionary(QXmlStreamReader& xml)
{
    QVariantMap map;
    while (xml.readNextStartElement()) {
        // Keys and values alternate; a value without a key before it, or a key without a value
        // after it, refuses the whole list.
        if (xml.name() != u"key")
            return std::nullopt;
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement())
            return std::nullopt;
        const auto value = readValue(xml);
        if (!value)
            return std::nullopt;
        // For a repeated key the last value wins.
        map.insert(key, *value);
    }
    return QVariant(map);
}

std::optional<QVariant> readArray(QXmlStreamReader& xml)
{
    QVariantList list;
    while (xml.readNextStartElement()) {
        const auto value = readValue(xml);
        if (!value)
            return std::nullopt;
        list.append(*value);
    }
    return QVariant(list);
}

// Reads the element the reader stands on, leaving it at its end.
std::optional<QVariant> readValue(QXmlStreamReader& xml)
{
    const QStringView name = xml.name();
    if (name == u"dict")
        return readDictionary(xml);
    if (name == u"array")
        return readArray(xml);
    if (name == u"true" || name == u"false") {
        const bool value = name == u"true";
        // Moves to the end of the element, as readElementText does for the other simple values.
        xml.skipCurrentElement();
        return QVariant(value);
    }
    const QString text = xml.readElementText();
    if (name == u"string")
        return QVariant(text);
    // Text that is not a number becomes 0 here and does not refuse the list.
    if (name == u"integer")
        return QVariant(text.toLongLong());
    if (name == u"real")
        return QVariant(text.toDouble());
    if (name == u"date")
        return QVariant(QDateTime::fromString(text, Qt::ISODate));
    // The encoded text may be wrapped and indented: simplified() turns line breaks and tabs into
    // spaces, which are then removed.
    if (name == u"data")
        return QVariant(QByteArray::fromBase64(text.simplified().remove(u' ').toLatin1()));
    return std::nullopt;
}

} // namespace

std::optional<QVariant> fromXml(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"plist" || !xml.readNextStartElement())
        return std::nullopt;
    auto value = readValue(xml);
    // The loops above end alike at a closing tag and at malformed XML, so without this test a list
    // cut short would pass as complete.
    if (xml.hasError())
        return std::nullopt;
    return value;
}

} // namespace PropertyList
