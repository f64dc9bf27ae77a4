// The news feed reader and the version comparison.
#include "net/FeedParser.h"

#include <QXmlStreamReader>

namespace {

// Reads the current element's children, depth first, into item; the reader ends
// on the element's end tag.
void readItem(QXmlStreamReader& xml, TFeedItem& item)
{
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        QString* field = name == u"title"         ? &item.title
                         : name == u"link"        ? &item.link
                         : name == u"description" ? &item.description
                         : name == u"ver_kolba"   ? &item.ver_kolba
                                                  : nullptr;
        if (field) {
            *field = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            // Feed writers put the version on its own indented line.
            if (field == &item.ver_kolba)
                *field = field->trimmed();
        } else
            xml.skipCurrentElement();
    }
}

}  // namespace

QList<TFeedItem> ReadFeedItems(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    QList<TFeedItem> items;
    if (!xml.readNextStartElement())  // the root
        return {};
    bool sawChannel = false;
    while (xml.readNextStartElement()) {
        if (sawChannel) {  // later children of the root play no part
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        bool inItems = false;
        while (xml.readNextStartElement()) {
            if (!inItems && xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            inItems = true;
            TFeedItem item;
            readItem(xml, item);
            items.append(item);
        }
    }
    // Read to the end: a document that is not well-formed anywhere counts as unreadable.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return {};
    return items;
}

QString NewestFeedVersion(const QByteArray& xml)
{
    const QList<TFeedItem> items = ReadFeedItems(xml);
    return items.isEmpty() ? QString() : items.first().ver_kolba;
}

std::optional<QList<int>> ParseVersion(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QList<int> parts;
    for (const QString& part : t.split(QLatin1Char('.'))) {
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        parts.append(value);
    }
    return parts;
}

int CompareVersions(const QList<int>& a, const QList<int>& b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = a.value(i, 0);
        const int y = b.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
