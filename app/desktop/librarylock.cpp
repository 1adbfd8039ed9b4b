/*
 * lockLibrary answers 2 for every path, and unlockLibrary does nothing.
 */
#include "app/desktop/desktop.h"

namespace quenlet::desktop {
int lockLibrary(const QString &) { return 2; }
void unlockLibrary() {}
}
