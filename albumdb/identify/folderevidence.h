#pragma once

// Evidence a record folder gives for identification: a file still arriving or damaged, one tag of
// its first audio file, its catalogue number, the lengths of its stored tracklist, and which release
// track each folder track is when the folder holds them in another order. Plain functions; they
// never write.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quenlet {

namespace mb {
// A release's track titles, lengths in whole seconds and the index after each disc's last track.
struct TrackList
{
    QStringList titles;
    QList<int> lengths;
    QList<int> discEnds;
};
} // namespace mb

// True when an audio file of the folder is still being written (culprit untouched) or is half
// written (culprit set to its path). probes: how many large files may have their middle read.
bool unfinishedFile(const QString &folder, int probes, QString *culprit = nullptr);
// The first value of the tag in the folder's first audio file by name, trimmed; empty when absent.
QString tagFromAudioFiles(const QString &folder, const QString &tag);
// From the SACD image, the CATALOGNUMBER tag, then the text files.
QString catalogNumberOf(const QString &folder);
// Seconds per track from the tracklist JSON; empty when any time is missing or zero.
QList<int> parseTracklist(const QString &json);
// Per folder track the index of its release track, -1 for none; the identity unless the folder holds
// the release's lengths in another order.
QList<int> releaseTrackOrder(const QList<QVariantMap> &tracks, const QList<int> &lengths,
                             const mb::TrackList &release);

} // namespace quenlet
