#pragma once

// The album-database downloader. Only what start-up needs before the downloader exists is here yet.

#include <QString>

namespace quenlet {

class MbDownload
{
public:
    // The records-file name the stored update target ("mb/target") aims at, or "" when none is
    // stored or its epoch or version is invalid.
    static QString targetFileName();
};

} // namespace quenlet
