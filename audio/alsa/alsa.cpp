/*
 * Wraps the ALSA playback API for the audio engine. Pcm owns one opened playback handle and offers
 * thin calls that return negative errno values. Free functions list card devices and configured
 * PCMs, check and parse device names, explain error codes, find which program holds a device and
 * read a card's mixer volume. A Pcm is used in this order: open, then configure (or accepts to
 * test a format), then write and start. Opening, listing and mixer reads first route ALSA's error
 * printing into the Qt log.
 */
#include "audio/alsa/alsa.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace quenlet::alsa {

namespace {

// ALSA prints its own complaints to standard error; they go to our log instead, at debug level.
void alsaErrorHandler(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    // Text longer than 511 bytes is cut by vsnprintf. A non-zero ALSA error code is appended with
    // its message.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    qDebug().noquote() << QStringLiteral("[audio] alsa %1:%2 (%3) %4%5")
                              .arg(QString::fromUtf8(file))
                              .arg(line)
                              .arg(QString::fromUtf8(function), QString::fromUtf8(text),
                                   err ? QStringLiteral(": ") + QString::fromUtf8(snd_strerror(err)) : QString());
}

void routeAlsaErrors()
{
    static std::once_flag once;
    // call_once installs the handler a single time, even when several threads list or open devices
    // at once.
    std::call_once(once, [] { snd_lib_error_set_handler(alsaErrorHandler); });
}

snd_pcm_format_t formatOf(Container container)
{
    switch (container) {
    case Container::S16:
        return SND_PCM_FORMAT_S16_LE;
    case Container::S24_3:
        return SND_PCM_FORMAT_S24_3LE;
    case Container::S32:
        return SND_PCM_FORMAT_S32_LE;
    case Container::DsdU32Be:
        return SND_PCM_FORMAT_DSD_U32_BE;
    case Container::DsdU32Le:
        return SND_PCM_FORMAT_DSD_U32_LE;
    }
    // Reached only for a value outside the enum. set_format then refuses the unknown format.
    return SND_PCM_FORMAT_UNKNOWN;
}

struct HwParams
{
    // The malloc result is not checked here. A failed allocation leaves params null, which accepts
    // and configure test before use.
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
    HwParams(const HwParams &) = delete;
    HwParams &operator=(const HwParams &) = delete;
    snd_pcm_hw_params_t *params = nullptr;
};

struct SwParams
{
    SwParams() { snd_pcm_sw_params_malloc(&params); }
    ~SwParams() { snd_pcm_sw_params_free(params); }
    SwParams(const SwParams &) = delete;
    SwParams &operator=(const SwParams &) = delete;
    snd_pcm_sw_params_t *params = nullptr;
};

struct CtlCloser
{
    void operator()(snd_ctl_t *ctl) const { snd_ctl_close(ctl); }
};
struct MixerCloser
{
    void operator()(snd_mixer_t *mixer) const { snd_mixer_close(mixer); }
};

// Narrows the space to interleaved writes of the container, channels and exact rate.
int restrict(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, Container container, int channels, unsigned rate)
{
    // snd_pcm_hw_params_any fills params with the full space the device offers. Each later call
    // narrows it and fails with a negative code as soon as the request falls outside it. Rate
    // direction 0 asks for the exact rate, not a nearby one.
    int err = snd_pcm_hw_params_any(pcm, params);
    if (err < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_format(pcm, params, formatOf(container))) < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_channels(pcm, params, static_cast<unsigned>(channels))) < 0)
        return err;
    return snd_pcm_hw_params_set_rate(pcm, params, rate, 0);
}

struct Hint
{
    QString name;
    QString description;
};

// Playback hints of the configuration (NAME, first line of DESC).
std::vector<Hint> playbackHints()
{
    routeAlsaErrors();
    std::vector<Hint> hints;
    void **list = nullptr;
    if (snd_device_name_hint(-1, "pcm", &list) < 0 || !list)
        return hints;
    // The hint list ends with a null entry. Each string from snd_device_name_get_hint is malloc'ed
    // and released by its unique_ptr.
    for (void **entry = list; *entry; ++entry) {
        std::unique_ptr<char, decltype(&free)> name(snd_device_name_get_hint(*entry, "NAME"), &free);
        std::unique_ptr<char, decltype(&free)> desc(snd_device_name_get_hint(*entry, "DESC"), &free);
        std::unique_ptr<char, decltype(&free)> ioid(snd_device_name_get_hint(*entry, "IOID"), &free);
        if (!name)
            continue;
        // A missing IOID means the PCM works in both directions, so it is kept. Only an explicit
        // direction other than Output is skipped.
        if (ioid && std::strcmp(ioid.get(), "Output") != 0)
            continue;
        Hint hint;
        hint.name = QString::fromUtf8(name.get());
        if (desc)
            hint.description = QString::fromUtf8(desc.get()).section(QLatin1Char('\n'), 0, 0).trimmed();
        hints.push_back(hint);
    }
    snd_device_name_free_hint(list);
    return hints;
}

// The type of a PCM defined in the configuration ("hw", "file", "plug"...), or empty.
QString configuredType(const QString &name)
{
    // A referenced tree: another thread may reload the global one meanwhile.
    snd_config_t *top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top)
        return {};
    QString found;
    snd_config_t *node = nullptr;
    snd_config_t *typeNode = nullptr;
    const char *type = nullptr;
    // The name is looked up as the configuration node pcm.<name>. A name with no such node gives
    // an empty type.
    const QByteArray key = QByteArrayLiteral("pcm.") + name.toUtf8();
    if (snd_config_search(top, key.constData(), &node) >= 0 && snd_config_search(node, "type", &typeNode) >= 0
        && snd_config_get_string(typeNode, &type) >= 0 && type)
        found = QString::fromUtf8(type);
    snd_config_unref(top);
    return found;
}

bool plainWord(const QString &text, bool dots)
{
    if (text.isEmpty())
        return false;
    // Accepts only ASCII letters, digits, underscore and hyphen, plus dots when allowed. Any other
    // character, or empty text, rejects.
    for (const QChar c : text) {
        const bool fits = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_')
                          || c == QLatin1Char('-') || (dots && c == QLatin1Char('.'));
        if (!fits)
            return false;
    }
    return true;
}

} // namespace

int containerBytes(Container container)
{
    switch (container) {
    case Container::S16:
        return 2;
    case Container::S24_3:
        return 3;
    case Container::S32:
    case Container::DsdU32Be:
    case Container::DsdU32Le:
        return 4;
    }
    // Fallback for a value outside the enum.
    return 4;
}

QString containerName(Container container)
{
    return QString::fromUtf8(snd_pcm_format_name(formatOf(container)));
}

QString reason(int err)
{
    // ALSA returns negative errno values, so the sign is flipped before matching. Any code not
    // listed reads as plain "error".
    switch (-err) {
    case EBUSY:
        return QStringLiteral("the device is in use by another program");
    case ENODEV:
    case ENXIO:
    case ENOENT:
        return QStringLiteral("the device is gone");
    case EINVAL:
        return QStringLiteral("format refused");
    case EPERM:
    case EACCES:
        return QStringLiteral("no permission to use the device");
    default:
        return QStringLiteral("error");
    }
}

QString codeText(int err)
{
    return QStringLiteral("(%1 %2)").arg(err).arg(QString::fromUtf8(snd_strerror(err)));
}

bool isGone(int err)
{
    // These codes mean the device itself has vanished or shut down, as opposed to an underrun or a
    // refused format.
    return err == -ENODEV || err == -ENXIO || err == -EBADFD || err == -ESHUTDOWN;
}

bool acceptableName(const QString &name)
{
    // A name without a colon must be a plain word with dots allowed, for example default or
    // my.dac. Any prefix other than hw: is rejected.
    if (!name.contains(QLatin1Char(':')))
        return plainWord(name, true);
    if (!name.startsWith(QLatin1String("hw:")))
        return false;
    // hw:0,0 and hw:CARD=PCH,DEV=0 pass. hw:DEV=0 fails because a keyed first part must be CARD.
    // Keys are case-sensitive, values may not contain dots, and more than two parts fail.
    const QStringList parts = name.mid(3).split(QLatin1Char(','));
    if (parts.size() > 2)
        return false;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            const QString key = part.left(eq);
            if (key != QLatin1String(i == 0 ? "CARD" : "DEV") || !plainWord(part.mid(eq + 1), false))
                return false;
        } else if (!plainWord(part, false)) {
            return false;
        }
    }
    return true;
}

Pcm::Pcm() = default;

Pcm::~Pcm()
{
    close();
}

int Pcm::open(const QString &name, bool direct)
{
    close();
    routeAlsaErrors();
    // A refused name returns -ENODEV without calling ALSA. Any handle held before was already
    // closed.
    if (!acceptableName(name)) {
        qWarning().noquote() << QStringLiteral("[audio] not an output name this program opens: %1").arg(name);
        return -ENODEV;
    }
    // Nonblocking mode makes writes return -EAGAIN instead of waiting. With direct, ALSA's
    // automatic resampling, format conversion and soft volume are off, so configure either gets
    // the exact format or fails.
    int mode = SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_CHANNELS;
    if (direct)
        mode |= SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_FORMAT | SND_PCM_NO_SOFTVOL;
    const QByteArray device = name.toUtf8();
    const int err = snd_pcm_open(&pcm_, device.constData(), SND_PCM_STREAM_PLAYBACK, mode);
    if (err < 0) {
        pcm_ = nullptr;
        return err;
    }
    return 0;
}

void Pcm::close()
{
    if (!pcm_)
        return;
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

bool Pcm::accepts(Container container, int channels, unsigned rate)
{
    // Tests a format against a fresh copy of the hardware space without applying it, so it can be
    // asked repeatedly on one open handle.
    if (!pcm_ || channels < 1 || rate < 1)
        return false;
    HwParams hw;
    return hw.params && restrict(pcm_, hw.params, container, channels, rate) >= 0;
}

int Pcm::configure(Container container, int channels, unsigned rate, unsigned bufferMicros, unsigned periods,
                   PcmSetup *setup)
{
    if (!pcm_)
        return -EBADFD;
    HwParams hw;
    if (!hw.params)
        return -ENOMEM;
    int err = restrict(pcm_, hw.params, container, channels, rate);
    if (err < 0)
        return err;
    // Devices may bend the buffer and period; only the format is firm.
    unsigned bufferTime = bufferMicros;
    int dir = 0;
    // The chosen buffer time is written back into bufferTime, and the period is derived from it.
    // For example, 500000 µs with 4 periods gives a 125000 µs period if the device keeps that
    // buffer. Errors from the two near calls are ignored; snd_pcm_hw_params decides.
    snd_pcm_hw_params_set_buffer_time_near(pcm_, hw.params, &bufferTime, &dir);
    unsigned periodTime = bufferTime / std::max(1u, periods);
    // dir is an in/out argument. It is reset so the period request does not inherit the buffer
    // call's result.
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(pcm_, hw.params, &periodTime, &dir);
    if ((err = snd_pcm_hw_params(pcm_, hw.params)) < 0)
        return err;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    // Reads the frame sizes the device actually settled on. These feed the software thresholds and
    // setup.
    snd_pcm_get_params(pcm_, &bufferFrames, &periodFrames);
    SwParams sw;
    if (!sw.params)
        return -ENOMEM;
    snd_pcm_uframes_t boundary = 0;
    // A start threshold at the boundary means writes never start playback on their own, so start()
    // must be called. A stop threshold equal to the buffer stops the stream with an underrun as
    // soon as the buffer empties. avail_min of one period wakes poll once a period is free.
    if ((err = snd_pcm_sw_params_current(pcm_, sw.params)) < 0
        || (err = snd_pcm_sw_params_get_boundary(sw.params, &boundary)) < 0
        || (err = snd_pcm_sw_params_set_start_threshold(pcm_, sw.params, boundary)) < 0
        || (err = snd_pcm_sw_params_set_stop_threshold(pcm_, sw.params, bufferFrames)) < 0
        || (err = snd_pcm_sw_params_set_avail_min(pcm_, sw.params, periodFrames)) < 0
        || (err = snd_pcm_sw_params(pcm_, sw.params)) < 0)
        return err;
    if (setup) {
        setup->bufferFrames = bufferFrames;
        setup->periodFrames = periodFrames;
        const int sbits = snd_pcm_hw_params_get_sbits(hw.params);
        // Zero means the device did not report its significant bits.
        setup->significantBits = sbits > 0 ? sbits : 0;
    }
    return 0;
}

int Pcm::pollCount()
{
    return pcm_ ? snd_pcm_poll_descriptors_count(pcm_) : 0;
}

int Pcm::pollDescriptors(pollfd *fds, unsigned count)
{
    return pcm_ ? snd_pcm_poll_descriptors(pcm_, fds, count) : -EBADFD;
}

int Pcm::pollRevents(pollfd *fds, unsigned count, unsigned short *revents)
{
    return pcm_ ? snd_pcm_poll_descriptors_revents(pcm_, fds, count, revents) : -EBADFD;
}

long Pcm::avail()
{
    // Returns free frames, or a negative error such as -EPIPE after an underrun.
    return pcm_ ? snd_pcm_avail_update(pcm_) : -EBADFD;
}

long Pcm::write(const void *frames, unsigned long count)
{
    return pcm_ ? snd_pcm_writei(pcm_, frames, count) : -EBADFD;
}

int Pcm::start()
{
    return pcm_ ? snd_pcm_start(pcm_) : -EBADFD;
}

int Pcm::drop()
{
    return pcm_ ? snd_pcm_drop(pcm_) : -EBADFD;
}

int Pcm::prepare()
{
    return pcm_ ? snd_pcm_prepare(pcm_) : -EBADFD;
}

int Pcm::delay(long *frames)
{
    // frames is written only on success; on failure the caller's value is left as it was.
    if (!pcm_)
        return -EBADFD;
    snd_pcm_sframes_t value = 0;
    const int err = snd_pcm_delay(pcm_, &value);
    if (err >= 0)
        *frames = value;
    return err;
}

int Pcm::recover(int err)
{
    // snd_pcm_recover handles underrun, suspend and interrupt codes and returns other errors
    // unchanged. The argument 1 silences its own message.
    return pcm_ ? snd_pcm_recover(pcm_, err, 1) : -EBADFD;
}

std::vector<CardPcm> cardPlaybackPcms()
{
    routeAlsaErrors();
    std::vector<CardPcm> found;
    int card = -1;
    // snd_card_next gives -1 after the last card. A card whose control cannot be opened or read is
    // skipped.
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t *raw = nullptr;
        const QByteArray ctlName = QStringLiteral("hw:%1").arg(card).toUtf8();
        if (snd_ctl_open(&raw, ctlName.constData(), 0) < 0)
            continue;
        std::unique_ptr<snd_ctl_t, CtlCloser> ctl(raw);
        snd_ctl_card_info_t *cardInfo = nullptr;
        // The info structs are allocated on the stack by the alloca macros, so nothing is freed.
        snd_ctl_card_info_alloca(&cardInfo);
        if (snd_ctl_card_info(ctl.get(), cardInfo) < 0)
            continue;
        const QString cardId = QString::fromUtf8(snd_ctl_card_info_get_id(cardInfo));
        const QString cardName = QString::fromUtf8(snd_ctl_card_info_get_name(cardInfo));
        // A card counts as USB when its procfs usbid file exists.
        const bool usb = QFile::exists(QStringLiteral("/proc/asound/card%1/usbid").arg(card));
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl.get(), &device) >= 0 && device >= 0) {
            snd_pcm_info_t *pcmInfo = nullptr;
            snd_pcm_info_alloca(&pcmInfo);
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(ctl.get(), pcmInfo) < 0)
                continue; // no playback on this device
            CardPcm entry;
            entry.card = card;
            entry.device = device;
            // The id uses the keyed hw form that acceptableName and cardDeviceOf parse. For
            // example, card id PCH with device 0 gives hw:CARD=PCH,DEV=0.
            entry.id = QStringLiteral("hw:CARD=%1,DEV=%2").arg(cardId).arg(device);
            entry.cardName = cardName;
            entry.pcmName = QString::fromUtf8(snd_pcm_info_get_name(pcmInfo));
            entry.pcmId = QString::fromUtf8(snd_pcm_info_get_id(pcmInfo));
            entry.usb = usb;
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<NamedPcm> namedPcms()
{
    std::vector<NamedPcm> found;
    for (const Hint &hint : playbackHints()) {
        // Only bare configured names are offered. default, argument forms with a colon and names
        // that fail the name check are left out.
        if (hint.name == QLatin1String("default") || hint.name.contains(QLatin1Char(':'))
            || !acceptableName(hint.name))
            continue;
        const QString type = configuredType(hint.name);
        // Of those, only PCMs whose configured type is hw or file are kept, so plugin types such
        // as plug are not listed.
        if (type != QLatin1String("hw") && type != QLatin1String("file"))
            continue;
        // An empty description falls back to the name itself.
        found.push_back({hint.name, hint.description.isEmpty() ? hint.name : hint.description});
    }
    return found;
}

QString pcmDescription(const QString &name)
{
    // Reads the whole hint list on each call. A name not found gives an empty string.
    for (const Hint &hint : playbackHints()) {
        if (hint.name == name)
            return hint.description;
    }
    return {};
}

bool cardDeviceOf(const QString &name, int *card, int *device)
{
    if (!name.startsWith(QLatin1String("hw:")))
        return false;
    QString cardText;
    int deviceNumber = 0;
    const QStringList parts = name.mid(3).split(QLatin1Char(','));
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts[i].trimmed();
        QString key;
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            key = part.left(eq).trimmed().toUpper();
            part = part.mid(eq + 1).trimmed();
        } else {
            // Unkeyed parts are positional: the first is the card, the second the device, and any
            // further part is ignored. Keys are upper-cased, so dev=1 also counts.
            key = i == 0 ? QStringLiteral("CARD") : i == 1 ? QStringLiteral("DEV") : QString();
        }
        // Quotes are dropped, so hw:CARD="PCH" reads the same as hw:CARD=PCH.
        part.remove(QLatin1Char('"'));
        if (key == QLatin1String("CARD")) {
            cardText = part;
        } else if (key == QLatin1String("DEV")) {
            bool ok = false;
            deviceNumber = part.toInt(&ok);
            if (!ok)
                return false;
        }
    }
    if (cardText.isEmpty())
        return false;
    routeAlsaErrors();
    // The card may be a number or an id. For example, hw:1 gives card index 1 and device 0, since
    // the device stays 0 when no DEV part is given.
    const int index = snd_card_get_index(cardText.toUtf8().constData());
    if (index < 0)
        return false;
    *card = index;
    *device = deviceNumber;
    return true;
}

QString holderOf(const QString &procRoot, int card, int device)
{
    // Reads procfs under procRoot for the device's playback substreams, for example
    // <root>/asound/card1/pcm0p/sub0/status.
    const QDir pcmDir(QStringLiteral("%1/asound/card%2/pcm%3p").arg(procRoot).arg(card).arg(device));
    const QStringList subs = pcmDir.entryList({QStringLiteral("sub*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &sub : subs) {
        QFile status(pcmDir.filePath(sub + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            // Only a substream status with an owner_pid line counts; other lines and statuses are
            // skipped.
            if (colon < 0 || line.left(colon).trimmed() != "owner_pid")
                continue;
            bool ok = false;
            const int pid = line.mid(colon + 1).trimmed().toInt(&ok);
            if (!ok || pid <= 0)
                continue;
            QFile comm(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid));
            // The first owner found decides. If its comm file cannot be read, an empty name is
            // returned rather than trying the next substream.
            if (!comm.open(QIODevice::ReadOnly))
                return {};
            const QString program = QString::fromUtf8(comm.readAll()).trimmed();
            static const QStringList soundServers = {QStringLiteral("pipewire"), QStringLiteral("pipewire-pulse"),
                                                     QStringLiteral("pulseaudio"), QStringLiteral("wireplumber")};
            // Known sound servers are reported as one word, so a caller can tell a desktop server
            // from any other program.
            if (soundServers.contains(program))
                return QStringLiteral("sound-server");
            return program;
        }
    }
    return {};
}

int mixerPercent(int card)
{
    routeAlsaErrors();
    snd_mixer_t *raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0)
        return -1;
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer(raw);
    const QByteArray cardName = QStringLiteral("hw:%1").arg(card).toUtf8();
    if (snd_mixer_attach(mixer.get(), cardName.constData()) < 0
        || snd_mixer_selem_register(mixer.get(), nullptr, nullptr) < 0 || snd_mixer_load(mixer.get()) < 0)
        return -1;
    // The control a listener would turn: Master, else PCM, else the first with a playback volume.
    snd_mixer_elem_t *chosen = nullptr;
    // Rank 3 is worse than any real control, so the first control with a playback volume is always
    // taken. It is then replaced only by a better rank.
    int chosenRank = 3;
    for (snd_mixer_elem_t *elem = snd_mixer_first_elem(mixer.get()); elem; elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem) || !snd_mixer_selem_has_playback_volume(elem))
            continue;
        const QString name = QString::fromUtf8(snd_mixer_selem_get_name(elem));
        const int rank = name == QLatin1String("Master") ? 0 : name == QLatin1String("PCM") ? 1 : 2;
        if (rank < chosenRank) {
            chosen = elem;
            chosenRank = rank;
        }
    }
    if (!chosen)
        return -1;
    // A control with a mute switch reads as 0 when every channel is switched off.
    if (snd_mixer_selem_has_playback_switch(chosen)) {
        bool anyOn = false;
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
            int on = 0;
            if (snd_mixer_selem_has_playback_channel(chosen, channel)
                && snd_mixer_selem_get_playback_switch(chosen, channel, &on) >= 0 && on)
                anyOn = true;
        }
        if (!anyOn)
            return 0;
    }
    long low = 0;
    long high = 0;
    if (snd_mixer_selem_get_playback_volume_range(chosen, &low, &high) < 0 || high <= low)
        return -1;
    // The loudest channel is reported, so a balance setting does not lower the figure.
    long loudest = low;
    bool read = false;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        long value = 0;
        if (snd_mixer_selem_has_playback_channel(chosen, channel)
            && snd_mixer_selem_get_playback_volume(chosen, channel, &value) >= 0) {
            loudest = std::max(loudest, value);
            read = true;
        }
    }
    if (!read)
        return -1;
    // Scaled to the control's range and rounded. For example, low 0, high 87 and loudest 60 give
    // 60*100/87 + 0.5 = 69.46, so 69. A full-scale result of 100 returns -1, the same as no
    // answer.
    const int percent = static_cast<int>(static_cast<double>(loudest - low) * 100.0 / static_cast<double>(high - low) + 0.5);
    return percent < 100 ? percent : -1;
}

} // namespace quenlet::alsa
