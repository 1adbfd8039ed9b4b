#include "radio/tracktime.h"

#include <QStringView>

namespace quenlet::radio {

int trackSeconds(const QString &time)
{
    if (time.isEmpty())
        return 0;
    qint64 total = 0;
    for (const QStringView part : QStringView(time).split(u':')) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok, 10);
        total = total * 60 + (ok ? value : 0);
        // A length past a few years is no track; keep the sum inside an int.
        total = qBound(qint64(-2000000000), total, qint64(2000000000));
    }
    return int(total);
}

} // namespace quenlet::radio
