// Reading the program's news feed: the newest version it announces, and
// comparing dotted version texts.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of the feed (missing child elements read as ""; ver_kolba without
// the blanks and line breaks around it).
struct TFeedItem {
    QString title;
    QString link;
    QString description;
    QString ver_kolba;
};

// The items of a feed: in the root element's first child element (the channel),
// its first "item" element and every element after it. A document that is not
// well-formed XML gives no items. No DTD or external entity is loaded.
QList<TFeedItem> ReadFeedItems(const QByteArray& xml);

// The ver_kolba text of the feed's first item ("" when there is none).
QString NewestFeedVersion(const QByteArray& xml);

// "5.0.9.0" -> {5, 0, 9, 0}. Blanks around the text are ignored; nullopt when a
// part is empty, holds anything but the digits 0-9, or exceeds 9 digits.
std::optional<QList<int>> ParseVersion(const QString& text);

// Compares part by part as numbers, a missing part counting as 0:
// negative when a < b, 0 when equal, positive when a > b.
int CompareVersions(const QList<int>& a, const QList<int>& b);
