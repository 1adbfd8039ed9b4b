#pragma once

// Which release of the album database one album folder is: a ladder from the surest evidence (disc
// id, barcode, catalogue number) through the track lengths and the names to other writing systems
// and the shape of a box set (Matcher::identify lives in identify.cpp).

#include <QList>
#include <QString>

namespace quenlet::mb {

class Matcher;
struct Match;

// Everything the ladder weighs about one folder.
struct FolderFacts
{
    QString folder; // absolute path
    QString title;
    QString artist;
    int trackCount = 0;
    QString barcode;
    QString catalogueNumber;
    QString discId;
    QList<int> lengths; // seconds, track order
    int medium = 0;
};

// The rule that decided an answer, for the benchmark's figures: "disc id", "barcode", "catalogue
// number", "lengths", "names", "common writing", "box set" or "none".
struct IdentifyTrace
{
    QString rule;
    int readings = 0;
    int mostCandidates = 0; // candidate rows of the largest reading
};

Match identifyFolder(Matcher &matcher, const FolderFacts &facts, IdentifyTrace *trace = nullptr);

} // namespace quenlet::mb
