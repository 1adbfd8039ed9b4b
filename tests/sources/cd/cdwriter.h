#pragma once

// Tables of contents for CD-image tests: media descriptor (.mds) bytes and CloneCD (.ccd) text.

#include "tests/sources/dsd/dsdwriter.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace testing {

struct MdsEntry
{
    int point = 0;
    qint64 sector = 0;       // written as its address mm:ss:ff (+150)
    qint64 startField = -1;  // the block's own start sector field; -1: the same as sector
};

// A media descriptor with one session whose track blocks follow it directly.
inline QByteArray makeMds(const QList<MdsEntry> &entries)
{
    QByteArray out("MEDIA DESCRIPTOR");
    out.append(QByteArray(80 - out.size(), '\0'));
    putLe(out, 88, 4);          // the session block at 88
    out.append(QByteArray(4, '\0'));
    QByteArray session(24, '\0');
    patchLe(session, 20, 112, 4); // its first track block at 88 + 24
    out.append(session);
    for (const MdsEntry &entry : entries) {
        QByteArray block(80, '\0');
        const qint64 address = entry.sector + 150;
        block[4] = char(entry.point);
        block[9] = char(address / 75 / 60);
        block[10] = char(address / 75 % 60);
        block[11] = char(address % 75);
        patchLe(block, 36, quint64(entry.startField >= 0 ? entry.startField : entry.sector), 4);
        out.append(block);
    }
    return out;
}

struct CcdEntry
{
    QString point; // as written: "0xa0", "1", ...
    qint64 plba = 0;
};

inline QByteArray makeCcd(const QList<CcdEntry> &entries)
{
    QString text = QStringLiteral("[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=%1\r\nSessions=1\r\n")
                       .arg(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        text += QStringLiteral("[Entry %1]\r\nSession=1\r\n  Point = %2 \r\nADR=0x01\r\nControl=0x00\r\nPLBA=%3\r\n")
                    .arg(i)
                    .arg(entries.at(i).point)
                    .arg(entries.at(i).plba);
    }
    text += QStringLiteral("[TRACK 1]\r\nMODE=0\r\nINDEX 1=0\r\n");
    return text.toLatin1();
}

} // namespace testing
