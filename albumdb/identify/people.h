#pragma once

// What the people lookups of the album database answer (Matcher::releaseArtistGid, the photograph
// lookups, life dates, birth years and an artist's first year; albumdb/identify/people.cpp).

#include <QList>
#include <QString>
#include <QStringList>

namespace quenlet::mb {

// A photograph of a person; every field empty when there is none. A found photograph always has a
// licence: without one it may not be shown.
struct Photo
{
    QString file;
    QString author;
    QString licence;
    bool isEmpty() const { return file.isEmpty() && author.isEmpty() && licence.isEmpty(); }
};

// life_begin as stored (a date, a year and month, or a year) and life_end ("" alive or unknown).
struct LifeDates
{
    QString begin;
    QString end;
};

// One artist of a release for the birth years step.
struct ArtistBirth
{
    qint64 artist = 0;
    QStringList names;
    int born = 0;
};

// The first four characters read as a year; 0 when there are none or they are not a number.
int yearOf(const QString &date);

} // namespace quenlet::mb
