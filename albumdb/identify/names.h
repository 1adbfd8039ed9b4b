#pragma once

// The name comparisons identification shares beyond the folds of foldsim.h: the script of a text,
// words that disagree, spelling keys in the expected writing systems, titles across a leading year
// and across scripts, numbers in a text, and the order of the people credited on a record. Pure
// functions; safe on any thread.

#include <QSet>
#include <QString>
#include <QStringList>

namespace quenlet::mb {

// One person credited on a release.
struct Credit
{
    QString gid;
    QString name;
    QString role;
    QString photoFile;
    QString photoAuthor;
    QString photoLicence;
    int libraryAlbums = 0;
};

// The script number (1 Greek, 2 Cyrillic, 3 Hebrew, 4 Arabic) of the first such letter of the folded
// text; 0 when there is none.
int firstNonLatinScript(const QString &text);
// Each of name and candidate has a significant word the other lacks; the extra name's words excuse
// words of the name only.
bool wordsDisagree(const QString &name, const QString &candidate, const QString &extra);
// wordsDisagree of "first second" and the candidate, unless the second part is like the extra name.
bool joinedNameDisagrees(const QString &first, const QString &second, const QString &candidate,
                         const QString &extra);
// The keys under which the text may stand in the album database in the expected scripts.
QStringList spellingKeys(const QString &text, const QSet<int> &scripts);
// Highest similarity of the folded text with any folded spelling key of the name; 0 without keys.
double bestNameScore(const QSet<int> &scripts, const QString &name, const QString &text);
// The titles name the same thing once a leading year is taken off the first, also across scripts.
bool sameTitleIgnoringYear(const QString &a, const QString &b, const QSet<int> &scripts);
// "?", "gr", "lat" or "mix" by the Greek and Latin small letters of the folded words.
QString scriptOf(const QSet<QString> &words);
int countNonAscii(const QString &text);
// The numbers written in the text, years 1900-2030 left out.
QSet<int> numbersIn(const QString &text);
// Listener's people first, then performers before crew, then those with a photograph, then by name.
bool preferredBefore(const Credit &a, const Credit &b);
// The crew roles that the credit order puts after performers.
const QSet<QString> &crewRoles();

} // namespace quenlet::mb
