#pragma once

// The text indexes inside an album database: the search index (ftx), the word bag (album.tracks)
// and the index of non-Latin names (ftg). The matcher's members build them with the sizes below;
// these forms take smaller ones so that stopping and resuming can be shown on small databases.

#include "albumdb/index/buildframe.h"

#include <QString>

class QSqlDatabase;

namespace quenlet::mb {

class Matcher;

// The identity stamped on every text index: the database's stamp, " · cppfold=" and the revision
// of the text rules.
QString indexIdent(QSqlDatabase &db);

inline constexpr int searchBatchSize = 20000;
inline constexpr int wordBagWriteRange = 50000;
inline constexpr int nonLatinAskEvery = 16384;

bool buildSearchIndexBatched(Matcher &matcher, int batchSize, const KeepGoing &keepGoing,
                             const BuildProgress &progress, QString *why);
bool buildWordBagRanged(Matcher &matcher, int writeRange, const KeepGoing &keepGoing, const BuildProgress &progress,
                        QString *why);

} // namespace quenlet::mb
