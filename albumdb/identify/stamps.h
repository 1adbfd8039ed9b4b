#pragma once

// Stamps of the album database and what two of them say to each other; MBIDs as text; the writing
// systems the matcher expects in names.

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quenlet::mb {

// key → value of a stamp "k=v · k=v"; pieces without a key before their "=" are ignored.
QMap<QString, QString> stampFields(const QString &stamp);
// The later stamp names newer or incomparable data.
bool dataChanged(const QString &earlier, const QString &later);
// Ids and MBIDs stored against the first database mean the same in the second.
bool idsStillValid(const QString &a, const QString &b);

// Lower-case hex of the bytes; in 8-4-4-4-12 groups when there are 32 digits.
QString uuidFromBlob(const QByteArray &blob);
// The 16-byte form of an MBID text (dashes removed, hex decoded) for binding.
QByteArray blobFromUuid(const QString &mbid);

// Script numbers named by the language tags and the locale name (first two letters of each).
QSet<int> scriptsOfLanguages(const QStringList &uiLanguages, const QString &localeName);
// The same of QLocale::system() (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), read afresh on each call.
QSet<int> systemScripts();
// Script numbers that have letters in at least `minimum` of the texts.
QSet<int> libraryScripts(const QStringList &texts, int minimum);

} // namespace quenlet::mb
