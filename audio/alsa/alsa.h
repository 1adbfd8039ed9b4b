#pragma once

// The one wrapper of ALSA (libasound): every other file reaches ALSA through this one. It owns PCM
// handles (Pcm), lists cards and configured PCMs, reads the card's mixer and the kernel's record of
// who holds a device, and turns ALSA's error codes into the sentences of the log.

#include <QString>

#include <vector>

struct pollfd;
typedef struct _snd_pcm snd_pcm_t;

namespace quenlet::alsa {

// The sample containers the output uses. DSD words hold 32 DSD bits per channel; "Be" keeps the
// bytes in the order they are heard, "Le" reverses each word.
enum class Container { S16, S24_3, S32, DsdU32Be, DsdU32Le };

int containerBytes(Container container);
QString containerName(Container container);

// The reason of a failure, as the log lines name it ("the device is in use by another program").
QString reason(int err);
// The code itself for a log line: "(-16 Device or resource busy)".
QString codeText(int err);
// Codes that mean the device went away (unplugged, driver gone).
bool isGone(int err);

// What configure settled on.
struct PcmSetup
{
    unsigned long bufferFrames = 0;
    unsigned long periodFrames = 0;
    int significantBits = 0; // the device's valid bits in its container; 0 when it does not say
};

// Whether the program opens a PCM of this name: "default", a bare configured name (letters, digits,
// "_", "-", "."), or "hw:" with a card and a device and nothing else. Any other form could define a
// PCM inline (a file to write, a plugin with arguments), so names that come from a peer or a stored
// setting are held to these.
bool acceptableName(const QString &name);

// Owner of one playback PCM handle. Not thread-safe by itself: its user serialises the calls.
class Pcm final
{
public:
    Pcm();
    ~Pcm();
    Pcm(const Pcm &) = delete;
    Pcm &operator=(const Pcm &) = delete;

    // Opens a PCM for playback with non-blocking I/O (a name acceptableName refuses is -ENODEV). direct: ALSA converts nothing (rate, format,
    // channels, volume), which on a hw: device is exclusive, bit-perfect use; otherwise rate and
    // sample format may be converted, channel counts never. Returns 0 or a negative error code.
    int open(const QString &name, bool direct);
    void close();
    bool isOpen() const { return pcm_ != nullptr; }

    // Whether the device takes this container, channel count and exact rate. Sets nothing.
    bool accepts(Container container, int channels, unsigned rate);
    // Sets the stream up: interleaved writes, the container, channels, the exact rate, a buffer
    // near bufferMicros split into about `periods` periods. The stream starts only by start().
    int configure(Container container, int channels, unsigned rate, unsigned bufferMicros, unsigned periods,
                  PcmSetup *setup);

    int pollCount();
    int pollDescriptors(pollfd *fds, unsigned count);
    // The events of the descriptors filled by pollDescriptors, as the PCM means them.
    int pollRevents(pollfd *fds, unsigned count, unsigned short *revents);
    long avail();                                   // frames the device takes now, or an error
    long write(const void *frames, unsigned long count); // frames taken, or an error
    int start();
    int drop();
    int prepare();
    int delay(long *frames);
    // After an underrun or a suspend: makes the stream writable again. 0 or the error.
    int recover(int err);

private:
    snd_pcm_t *pcm_ = nullptr;
};

// One playback device of a sound card, as the kernel lists it.
struct CardPcm
{
    int card = -1;
    int device = -1;
    QString id;       // "hw:CARD=<card id>,DEV=<device>"
    QString cardName;
    QString pcmName;
    QString pcmId;
    bool usb = false;
};
std::vector<CardPcm> cardPlaybackPcms();

// A PCM defined by name in the ALSA configuration and shown in its hints: neither "default" nor a
// card-bound variant, for playback, and of type hw or file (a device of its own, not a server,
// mixer or converter).
struct NamedPcm
{
    QString name;
    QString description; // first line of the hint
};
std::vector<NamedPcm> namedPcms();

// The first line of the hint description of a configured PCM ("default"), or empty.
QString pcmDescription(const QString &name);

// The card and device behind a "hw:" name ("hw:CARD=PCH,DEV=3", "hw:0,3", "hw:PCH"); false for
// any other name or a card that is not there.
bool cardDeviceOf(const QString &name, int *card, int *device);

// Who holds playback device `device` of card `card`, from <procRoot>/asound/card<N>/pcm<D>p/sub*/
// status and <procRoot>/<pid>/comm: "sound-server" for PipeWire, PulseAudio or WirePlumber, the
// program's name otherwise, empty when unknown.
QString holderOf(const QString &procRoot, int card, int device);

// The card's playback volume: 0 when muted, the rounded percentage below 100, -1 at full scale or
// when the card has no volume control.
int mixerPercent(int card);

} // namespace quenlet::alsa
