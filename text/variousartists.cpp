/*
 * Builds the fixed list of "various artists" words once, then answers whether a name is one of
 * them after trimming and lower-casing it.
 */
#include "text/variousartists.h"

namespace quenlet::names {

const QStringList &variousArtistsWords()
{
    // The list is built on the first call from UTF-8 literals, so the Greek and Cyrillic entries
    // hold real letters; later calls return the same list.
    static const QStringList words = [] {
        static const char *const raw[] = {
            "va", "v.a.", "v.a", "v/a", "various", "various artists", "varios", "varios artistas",
            "verschiedene", "verschiedene interpreten", "compilation", "compilations", "sampler",
            "artistes divers", "artisti vari", "interpreti vari", "διάφοροι", "διάφοροι καλλιτέχνες",
            "διαφοροι", "συλλογή", "разные исполнители",
        };
        QStringList out;
        for (const char *w : raw)
            out.append(QString::fromUtf8(w));
        return out;
    }();
    return words;
}

bool isVariousArtists(const QString &name)
{
    // The match is exact after folding, so "Various Artists Vol. 2" does not count.
    return variousArtistsWords().contains(name.trimmed().toLower(), Qt::CaseSensitive);
}

} // namespace quenlet::names
