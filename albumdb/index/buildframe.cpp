#include "albumdb/index/buildframe.h"

namespace quenlet::mb {

const QStringList &localIndexTables()
{
    static const QStringList tables = {QStringLiteral("ftx"),         QStringLiteral("ftx_meta"),
                                       QStringLiteral("durfp"),       QStringLiteral("durfp_meta"),
                                       QStringLiteral("boxdisc"),     QStringLiteral("boxdisc_meta"),
                                       QStringLiteral("tracksbag_meta")};
    return tables;
}

} // namespace quenlet::mb
