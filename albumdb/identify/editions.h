#pragma once

// A release seen as one edition of an album, and how well an edition fits a folder (the lookups are
// Matcher members in editions.cpp). Plain values, copied freely.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quenlet::mb {

struct EditionFacts
{
    bool found = false;
    QString date;
    QString barcode;
    QStringList catalogueNumbers;
    int trackCount = 0;
    qint64 albumId = 0;
    QList<QPair<QString, QString>> labels; // (label name, catalogue number), by label name
    QStringList formats;
    QString country;
    int status = 0;
    QString disambiguation;
};

// Compared field by field when asking again.
struct EditionFolderFit
{
    bool found = false;
    int formatFit = 1;
    int trackDifference = -1;  // against the best-fitting part of the release; -1 not measured
    int lengthDifference = -1; // largest difference in seconds over that part; -1 not measured
    double namesShare = -1.0;  // kept only when decisive
};

// "Promotion", "Bootleg", "Pseudo-Release", "Withdrawn", "Cancelled" for codes 2 to 6; empty for the
// ordinary status and any other code.
QString releaseStatusWord(int status);

} // namespace quenlet::mb
