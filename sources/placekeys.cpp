/*
 * Keeps the two key functions as atomics so any thread can read them; each call loads its function
 * once and falls back to the plain form when none is installed.
 */
#include "sources/placekeys.h"

#include <atomic>

namespace quenlet::sources {

namespace {

std::atomic<PlaceFunction> keyFunction{nullptr};
std::atomic<PlaceFunction> resolveFunction{nullptr};

} // namespace

void setPlaceKeyFunctions(PlaceFunction keyOrPath, PlaceFunction resolve)
{
    keyFunction.store(keyOrPath);
    resolveFunction.store(resolve);
}

QString placeKeyOrPath(const QString &text)
{
    const PlaceFunction f = keyFunction.load();
    return f ? f(text) : text;
}

QString resolvePlace(const QString &text)
{
    const PlaceFunction f = resolveFunction.load();
    if (f)
        return f(text);
    // With no resolver, text starting with "@" is a key that nothing can resolve.
    return text.startsWith(QLatin1Char('@')) ? QString() : text;
}

} // namespace quenlet::sources
