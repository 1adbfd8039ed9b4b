#pragma once

// Whether a release found by the text search really has the folder's names: through folded names,
// words and numbers for the trigram index of names, through skeletons and spelling keys for the
// index of non-Latin names. Pure functions; safe on any thread.

#include <QSet>
#include <QString>

namespace quenlet::mb {

struct Candidate;

// The folder's side of the comparison, made once per reading.
struct NameContext
{
    QString title;
    QString artist;
    QString foldedTitle;
    QString foldedArtist;
    QString foldedPathText;
    QString foldedTailText;
    QSet<QString> titleWords;
    QSet<QString> artistWords;
    bool placeholderArtist = false;
};

NameContext nameContext(const QString &title, const QString &artist, const QString &folderPath,
                        const QString &lastTwoPathParts);
// 2 the names agree, 1 uncertain, 0 disagree, with the verdict text. *near is only ever set (the
// titles were close though the answer is 0); *pathOnly is assigned once the title test passed: the
// candidate's artist is in the folder path but not in the tags or the last two path parts.
int nameAgreement(const Candidate &candidate, const NameContext &context, int folderTracks, QString *verdict = nullptr,
                  bool *near = nullptr, bool *pathOnly = nullptr);
// The same judgement for a candidate of the non-Latin index, by skeletons and the spelling keys of
// the expected writing systems.
int commonWritingAgreement(const Candidate &candidate, const QString &title, const QString &artist, int folderTracks,
                           const QSet<int> &scripts, QString *verdict = nullptr);

} // namespace quenlet::mb
