#pragma once

// What the two hours of listening share: the radio's warnings caught from any thread, the words
// their generated libraries are named from, the levels of their tracks and a song's folded key.

#include "library/library.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace hour {

using namespace Qt::Literals::StringLiterals;

// Warnings of the radio seen while a station runs (any thread).
inline QMutex warningsMutex;
inline QStringList radioWarnings;
inline QtMessageHandler previousHandler = nullptr;

inline void keepRadioWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg && text.contains(u"[radio]"_s)) {
        const QMutexLocker lock(&warningsMutex);
        radioWarnings.append(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

inline const QStringList firstWords{u"Amber"_s, u"Silver"_s, u"Northern"_s, u"Velvet"_s, u"Hollow"_s, u"Crimson"_s,
                                    u"Quiet"_s, u"Electric"_s, u"Paper"_s, u"Golden"_s, u"Iron"_s, u"Lonely"_s};
inline const QStringList secondWords{u"Owls"_s, u"Rivers"_s, u"Quartet"_s, u"Harbour"_s, u"Machines"_s,
                                     u"Sisters"_s, u"Lanterns"_s, u"Engines"_s, u"Brothers"_s, u"Foxes"_s};
inline const QStringList greekArtists{u"Μαρίνα Σταύρου"_s, u"Νίκος Καλογήρου"_s, u"Ελένη Παππά"_s,
                                      u"Γιώργος Λιάκος"_s, u"Σοφία Αραβαντινού"_s, u"Κώστας Μαυρίδης"_s,
                                      u"Άννα Ζερβού"_s, u"Πέτρος Δήμου"_s};
inline const QStringList greekWords{u"Θάλασσα"_s, u"Αγάπη"_s, u"Νύχτα"_s, u"Δρόμος"_s, u"Φεγγάρι"_s, u"Καρδιά"_s,
                                    u"Ήλιος"_s, u"Βροχή"_s, u"Λιμάνι"_s, u"Όνειρο"_s, u"Ξενιτιά"_s, u"Αυγή"_s};
inline const QStringList songWords{u"Morning"_s, u"Stone"_s, u"River"_s, u"Window"_s, u"Letter"_s, u"Station"_s,
                                   u"Garden"_s, u"Shadow"_s, u"Harvest"_s, u"Lantern"_s, u"Ocean"_s, u"Ladder"_s,
                                   u"Copper"_s, u"Meadow"_s};
inline const QStringList albumWords{u"Blue"_s, u"Long"_s, u"Bright"_s, u"Late"_s, u"Wild"_s, u"Slow"_s, u"Open"_s,
                                    u"Distant"_s};
inline const QStringList albumNouns{u"Hours"_s, u"Roads"_s, u"Signals"_s, u"Tides"_s, u"Rooms"_s, u"Fields"_s,
                                    u"Years"_s};

// Eight levels of a constant signal, in dB of full scale: pulses of about 6 to 44.
inline const QList<int> levels{-20, -17, -14, -11, -8, -5, -3, -1};

// A song as the station tells songs apart: folded artist and title.
inline QString song(const QString &artist, const QString &title)
{
    return Library::fold(artist) + u'|' + Library::fold(title);
}

} // namespace hour
