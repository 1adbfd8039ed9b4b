#pragma once

// Cue sheets of whole-disc rips and the MusicBrainz Disc ID of an album location (a folder with one
// audio file and its cue sheet, or a raw CD image with its table). Free functions without shared
// state, for the worker threads of identification and of the librarian. Nothing is reported: what
// cannot be read gives an empty sheet or an empty id.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace quenlet::cue {

struct Sheet
{
    QList<qint64> offsets; // each audio track's INDEX 01 sector, in sheet order
    QString file;          // the file named by the sheet's one FILE line
};

// The sheet at path (its first 1 MiB); empty when it cannot be read or names no file or several.
Sheet parse(const QString &path);
// The same over a text already decoded.
Sheet parseText(const QString &text);

// The MusicBrainz Disc ID (28 characters) of a table of contents; empty for an impossible table.
// Sectors count from the first audio sector (the 150-sector lead-in is added here).
QString discId(qint32 first, qint32 last, qint64 leadOut, const QList<qint64> &offsets);
// The text hashed for discId, or empty when the table is refused.
QByteArray discIdText(qint32 first, qint32 last, qint64 leadOut, const QList<qint64> &offsets);

// The Disc ID of an album's location key or path: a CD image file, or a folder whose cue sheet
// describes one 44.1 kHz file holding the whole disc. Empty when there is none.
QString discIdForFolder(const QString &keyOrPath);

} // namespace quenlet::cue
