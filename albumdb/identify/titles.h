#pragma once

// What a folder's tags and path say its title and artist may be, as a short list of readings to try
// in order, and the cleaning applied to every title and artist before they are compared.

#include <QList>
#include <QString>

namespace quenlet::mb {

struct TitleReading
{
    QString title;
    QString artist;
    bool operator==(const TitleReading &) const = default;
};

// At most 7 readings, the tags' own first, none twice by folded title and artist.
QList<TitleReading> titleReadings(const QString &folder, const QString &tagsTitle, const QString &tagsArtist);
// The title without a leading year, edition and format notes, and edge dashes.
QString cleanTitleText(const QString &text);
// The artist without a leading "VA -", blanks simplified.
QString cleanArtistText(const QString &text);
// Empty, or a text that names no artist ("Various", "Unknown", "CD 1", a web address ...).
bool isPlaceholderName(const QString &artist);

} // namespace quenlet::mb
