/*
 * Clears the shared radio profile after each scan that reports a save and on each shelf change;
 * the scan's second flag is ignored.
 */
#include "radio/libraryhooks.h"

#include "library/library.h"
#include "radio/profile.h"

namespace quenlet::radio {

void forgetProfileOnChanges(Library &library)
{
    QObject::connect(&library, &Library::scanSettled, &library, [](bool saved, bool) {
        if (saved)
            forgetProfile(sharedProfile());
    });
    QObject::connect(&library, &Library::shelvesChanged, &library, [] { forgetProfile(sharedProfile()); });
}

} // namespace quenlet::radio
