#pragma once

// The listener's corrections of one record as the scan writer carries them onto a freshly read
// record. Rows the listener switched off ("mb-off") never get here.

#include <QMap>
#include <QString>
#include <QVariantMap>

struct OverrideEntry
{
    QString title;  // the record row's title; empty: no correction
    QString artist; // the record row's album artist; empty: no correction
    QString genre;  // the record row's genre; empty: no correction
    bool genreOurs = false;           // that genre was suggested from the album database
    QMap<int, QString> trackTitles;   // track index → corrected title (never empty)
    QMap<int, QString> trackArtists;  // track index → performer; empty: the track has none of its own
};

// Puts the corrections onto a record map ("title", "artist", "genre", "genreOurs", "tracklist").
// Track indexes outside the tracklist are ignored.
void applyOverrides(QVariantMap &record, const OverrideEntry &entry);
