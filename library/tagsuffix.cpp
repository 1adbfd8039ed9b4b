#include "library/tagsuffix.h"

namespace quenlet::scan {

bool suffixTakesTags(const QString &suffix)
{
    return suffix != QLatin1String("dff") && suffix != QLatin1String("iso");
}

} // namespace quenlet::scan
