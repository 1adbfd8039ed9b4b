/*
 * Default answers for sinks without fallback or native DSD, and a factory that makes the ALSA
 * sink.
 */
#include "audio/audiosink.h"

#include "audio/alsa/alsasink.h"

namespace quenlet {

AudioSink::~AudioSink() = default;

bool AudioSink::fallsBackToDefault() const
{
    return false;
}

bool AudioSink::canNativeDsd() const
{
    return false;
}

std::unique_ptr<AudioSink> AudioSink::create()
{
    return std::make_unique<AlsaSink>();
}

} // namespace quenlet
