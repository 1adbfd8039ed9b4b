/* A stand-in sound card for the tests: an ALSA external PCM plugin ("type quenlet_clock") that
 * takes exactly the formats, rates and channel counts its configuration lists, consumes frames at
 * the real-time pace of its rate (so an output's render thread runs as it would on hardware), and
 * can be told through a control file to stall ("stall") or disappear ("gone"), to refuse one write
 * with "try again" ("again", the third write after an open) or to run dry once ("xrun", reported
 * at the first position query after the second write). With "busy true" it
 * refuses to open as a device held by another program. The bytes themselves are captured by an
 * ALSA "file" PCM in front of it. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Per-PCM state, reached through io.private_data. The timer drives poll wakeups. startNs and
   written drive the position. The control path and the counters drive the one-shot faults. */
typedef struct {
    snd_pcm_ioplug_t io;
    /* Timerfd that is also the poll descriptor. While started it ticks once per period. */
    int timer;
    /* Taken at start; clockPointer measures the elapsed time from here. */
    long long startNs;
    int running;
    /* Frames accepted since the last prepare. The position never passes this. */
    snd_pcm_uframes_t written;
    /* Returned unchanged while stopped or stalled, so the reported position freezes instead of
       jumping back to zero. */
    snd_pcm_sframes_t lastPointer;
    char *control;
    /* Counts transfer calls since open. prepare does not reset it, so "again" and "xrun" count
       writes from the open, not from the latest prepare. */
    int transfers;
    /* One-shot flags: each fault fires at most once per open, then the device behaves normally. */
    int againDone;
    int xrunDone;
} Clock;

/* CLOCK_MONOTONIC matches both the timerfd's clock and SND_PCM_IOPLUG_FLAG_MONOTONIC. */
static long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Rereads the control file on every call, so a test can change behaviour mid-stream. A missing
   path or file means no word. The match is a prefix test, so "stall\n" matches "stall". The zeroed
   32-byte buffer keeps the text terminated after at most 31 bytes. */
static int controlSays(const Clock *c, const char *word)
{
    if (!c->control)
        return 0;
    FILE *f = fopen(c->control, "r");
    if (!f)
        return 0;
    char text[32] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    (void)n;
    return strncmp(text, word, strlen(word)) == 0;
}

/* With on set, arms a repeating timer of one period: 1024 frames at 48000 Hz gives 1024e9/48000 =
   21333333 ns. With on cleared, the all-zero spec disarms it. */
static int armTimer(Clock *c, int on)
{
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (on) {
        long long ns = (long long)c->io.period_size * 1000000000LL / c->io.rate;
        spec.it_value.tv_sec = ns / 1000000000LL;
        spec.it_value.tv_nsec = ns % 1000000000LL;
        spec.it_interval = spec.it_value;
    }
    return timerfd_settime(c->timer, 0, &spec, NULL);
}

/* Records the start time before arming, so the first position query already measures from here. */
static int clockStart(snd_pcm_ioplug_t *io)
{
    Clock *c = io->private_data;
    c->startNs = nowNs();
    c->running = 1;
    return armTimer(c, 1);
}

static int clockStop(snd_pcm_ioplug_t *io)
{
    Clock *c = io->private_data;
    c->running = 0;
    return armTimer(c, 0);
}

/* The checks run in a fixed order: "gone" wins over "stall", and both win over "xrun". The
   position is the elapsed time times the rate. For example, 0.1 s at 48000 Hz gives 4800 frames,
   capped at written, so an underfed stream stops at its last written frame. */
static snd_pcm_sframes_t clockPointer(snd_pcm_ioplug_t *io)
{
    Clock *c = io->private_data;
    if (controlSays(c, "gone"))
        return -ENODEV;
    if (!c->running || controlSays(c, "stall"))
        return c->lastPointer;
    /* Reported once, only after the second write since open, so the output has already started
       before it runs dry. */
    if (!c->xrunDone && c->transfers >= 2 && controlSays(c, "xrun")) {
        c->xrunDone = 1;
        return -EPIPE;
    }
    long long played = (nowNs() - c->startNs) * (long long)io->rate / 1000000000LL;
    if (played > (long long)c->written)
        played = (long long)c->written; /* never plays what was not written */
    c->lastPointer = (snd_pcm_sframes_t)played;
    return c->lastPointer;
}

/* Discards the samples, which the file PCM in front has already captured. It only counts frames,
   so the position can advance. */
static snd_pcm_sframes_t clockTransfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    (void)areas;
    (void)offset;
    Clock *c = io->private_data;
    /* The counter goes up on every call, including the refused one. The third call since open gets
       -EAGAIN once, and the fourth call counts as 4. */
    if (++c->transfers == 3 && !c->againDone && controlSays(c, "again")) {
        c->againDone = 1;
        return -EAGAIN;
    }
    c->written += size;
    return (snd_pcm_sframes_t)size;
}

/* Resets the per-stream position state but not transfers or the one-shot flags. It also disarms
   the timer until start. */
static int clockPrepare(snd_pcm_ioplug_t *io)
{
    Clock *c = io->private_data;
    c->written = 0;
    c->lastPointer = 0;
    c->running = 0;
    return armTimer(c, 0);
}

/* Owns and releases everything calloc'd or strdup'd at open. */
static int clockClose(snd_pcm_ioplug_t *io)
{
    Clock *c = io->private_data;
    close(c->timer);
    free(c->control);
    free(c);
    return 0;
}

/* Reads the timerfd to clear its expiry count, so poll does not report the same tick again. The
   read is non-blocking. While stalled it reports no POLLOUT, so the writer keeps waiting. */
static int clockRevents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents)
{
    Clock *c = io->private_data;
    (void)nfds;
    *revents = 0;
    if (pfd[0].revents & POLLIN) {
        uint64_t ticks;
        ssize_t got = read(c->timer, &ticks, sizeof ticks);
        (void)got;
        if (!controlSays(c, "stall"))
            *revents = POLLOUT;
    }
    return 0;
}

static const snd_pcm_ioplug_callback_t clockCallbacks = {
    .start = clockStart,
    .stop = clockStop,
    .pointer = clockPointer,
    .transfer = clockTransfer,
    .close = clockClose,
    .prepare = clockPrepare,
    .poll_revents = clockRevents,
};

/* Splits on spaces and commas into at most max entries and returns how many were stored. Format
   names go through snd_pcm_format_value, and unknown names are dropped. Numbers go through
   strtoul, so a non-number becomes 0. For example, "S16_LE S32_LE" gives 2 entries. */
static int parseList(const char *text, unsigned int *out, int max, int formats)
{
    int n = 0;
    char *copy = strdup(text);
    char *save = NULL;
    for (char *t = strtok_r(copy, " ,", &save); t && n < max; t = strtok_r(NULL, " ,", &save)) {
        if (formats) {
            snd_pcm_format_t f = snd_pcm_format_value(t);
            if (f != SND_PCM_FORMAT_UNKNOWN)
                out[n++] = (unsigned int)f;
        } else {
            out[n++] = (unsigned int)strtoul(t, NULL, 10);
        }
    }
    free(copy);
    return n;
}

/* Plugin entry point. It reads formats, rates, channels, control and busy from the PCM's
   configuration block, with S16_LE, 48000 and 2 as defaults. It opens playback streams only, and
   lists exactly the parsed values as the hardware constraints. */
SND_PCM_PLUGIN_DEFINE_FUNC(quenlet_clock)
{
    (void)root;
    const char *formats = "S16_LE";
    const char *rates = "48000";
    const char *channels = "2";
    const char *control = NULL;
    int busy = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        /* Generic PCM keys that every definition may carry; they are not plugin arguments. */
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "formats")) {
            snd_config_get_string(n, &formats);
        } else if (!strcmp(id, "rates")) {
            snd_config_get_string(n, &rates);
        } else if (!strcmp(id, "channels")) {
            snd_config_get_string(n, &channels);
        } else if (!strcmp(id, "control")) {
            snd_config_get_string(n, &control);
        } else if (!strcmp(id, "busy")) {
            /* snd_config_get_bool returns a negative error for a non-boolean, so only a positive
               value counts as busy. */
            busy = snd_config_get_bool(n);
        } else {
            SNDERR("Unknown field %s", id);
            return -EINVAL;
        }
    }
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    /* Refuses before allocating anything, the way an open of a device held elsewhere fails. */
    if (busy > 0)
        return -EBUSY;
    Clock *c = calloc(1, sizeof *c);
    if (!c)
        return -ENOMEM;
    /* Non-blocking, so the read in clockRevents never waits on a timer that has not fired. */
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    c->control = control ? strdup(control) : NULL;
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "Quenlet test clock";
    c->io.callback = &clockCallbacks;
    c->io.private_data = c;
    c->io.poll_fd = c->timer;
    c->io.poll_events = POLLIN;
    c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    /* snd_pcm_ioplug_create failed, so close is never called; free here what close would have
       freed. */
    if (err < 0) {
        close(c->timer);
        free(c->control);
        free(c);
        return err;
    }
    unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    unsigned int list[64];
    int n;
    /* Interleaved read/write access is the only access offered. */
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    n = parseList(formats, list, 64, 1);
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, (unsigned)n, list);
    n = parseList(rates, list, 64, 0);
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_RATE, (unsigned)n, list);
    n = parseList(channels, list, 64, 0);
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, (unsigned)n, list);
    /* Buffer limits: 2 to 64 periods, 64 bytes to 4 MiB per period, 256 bytes to 16 MiB per
       buffer. */
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 22);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 1 << 24);
    *pcmp = c->io.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(quenlet_clock);
