#include "library/playlistrows.h"

#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace quenlet::art {

namespace {

const QStringList &pathFields()
{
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
    const QVariantList elements = doc.array().toVariantList();
    playlists->clear();
    playlists->reserve(elements.size());
    for (const QVariant &element : elements)
        playlists->append(element.toMap());
    return true;
}

} // namespace quenlet::art
