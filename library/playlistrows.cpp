/*
 * Converts playlist track maps between the stored form and the shown form. The stored form keeps
 * path, iso and bdDisc as location keys and the cover in its stored form. The shown form has live
 * paths and cover URLs. The file also parses the playlists file. Both conversions work on a copy
 * and touch only fields the row already has.
 */
#include "library/playlistrows.h"

#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace quenlet::art {

namespace {

const QStringList &pathFields()
{
    // The three fields that hold file locations, converted in both directions.
    static const QStringList fields{QStringLiteral("path"), QStringLiteral("iso"), QStringLiteral("bdDisc")};
    return fields;
}

} // namespace

QVariantMap storedPlaylistRow(const QVariantMap &row)
{
    QVariantMap out = row;
    for (const QString &field : pathFields()) {
        const auto it = out.find(field);
        if (it != out.end())
            *it = libint::keyOrPath(it->toString());
    }
    const auto cover = out.find(QStringLiteral("cover"));
    if (cover != out.end())
        *cover = storedCoverForm(cover->toString());
    return out;
}

QVariantMap shownPlaylistRow(const QVariantMap &row)
{
    QVariantMap out = row;
    for (const QString &field : pathFields()) {
        const auto it = out.find(field);
        if (it == out.end())
            continue;
        const QString value = it->toString();
        // Values that are not keys, and keys with no live path, are left as they are.
        if (!libint::isKey(value))
            continue;
        const QString live = libint::livePathForKey(value);
        if (!live.isEmpty())
            *it = live;
    }
    const auto cover = out.find(QStringLiteral("cover"));
    if (cover != out.end())
        *cover = coverUrl(cover->toString());
    return out;
}

bool readPlaylists(const QByteArray &bytes, QVariantList *playlists, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
        *error = parse.errorString();
        return false;
    }
    // Something that is not an object would come back as {} at the next save: such a file is kept
    // aside like any other that cannot be read.
    const QJsonArray array = doc.array();
    // Every element, and every entry of a tracks array, must be an object. A tracks value that is
    // not an array is not checked. Error positions count from 1.
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject()) {
            *error = QStringLiteral("playlist %1 is not an object").arg(i + 1);
            return false;
        }
        const QJsonValue tracks = array.at(i).toObject().value(QLatin1String("tracks"));
        if (!tracks.isArray())
            continue;
        const QJsonArray entries = tracks.toArray();
        for (qsizetype t = 0; t < entries.size(); ++t) {
            if (!entries.at(t).isObject()) {
                *error = QStringLiteral("track %1 of playlist %2 is not an object").arg(QString::number(t + 1),
                                                                                       QString::number(i + 1));
                return false;
            }
        }
    }
    const QVariantList elements = array.toVariantList();
    // The output is only cleared after the whole array has passed, so on failure the caller's
    // previous list stays untouched.
    playlists->clear();
    playlists->reserve(elements.size());
    for (const QVariant &element : elements)
        playlists->append(element.toMap());
    return true;
}

} // namespace quenlet::art
