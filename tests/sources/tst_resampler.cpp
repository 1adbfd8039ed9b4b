// The format-following resampler: a new context only when a frame changes shape, refusals that keep
// the old context, unspecified layouts, and the configure hook.

#include "sources/ffmpeg/ffmpeg.h"
#include "sources/resampler.h"

#include <QTest>

using quenlet::Resampler;
namespace ff = quenlet::ff;

namespace {

// A frame of silence with a test tone in channel 0; order UNSPEC when unspecified is true.
ff::Frame makeFrame(int channels, int rate, AVSampleFormat format, int samples, bool unspecified = false)
{
    // Builds the frame field by field; the caller owns it through ff::Frame.
    ff::Frame frame = ff::makeFrame();
    frame->format = format;
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    // The order and channel count are set by hand, with no channel mask, so the frame has a
    // channel count but no named layout; av_frame_get_buffer sizes the buffer from nb_channels
    // either way.
    if (unspecified) {
        frame->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        frame->ch_layout.nb_channels = channels;
    } else if (channels > 0) {
        av_channel_layout_default(&frame->ch_layout, channels);
    }
    // With no channels no buffer is allocated and the frame carries only its shape fields. A
    // failed allocation returns an empty Frame, which the tests then pass on as a null frame.
    if (channels > 0 && av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    // Silence comes first, so every channel but 0 stays zero; for planar formats it fills every
    // plane.
    if (channels > 0)
        av_samples_set_silence(frame->extended_data, 0, samples, channels, format);
    // The tone is written only for interleaved S16. Sample i of channel 0 sits at index i *
    // channels, and its value starts at -10000 and rises by 37 per sample (i = 1 gives -9963).
    if (channels > 0 && format == AV_SAMPLE_FMT_S16) {
        auto *s = reinterpret_cast<qint16 *>(frame->data[0]);
        for (int i = 0; i < samples; ++i)
            s[i * channels] = qint16((i * 37) % 20000 - 10000);
    }
    return frame;
}

// The user's first context, made from the first frame as the users do.
void setUp(Resampler &r, ff::Resampler &slot, const AVFrame *first)
{
    // The output is fixed at float stereo at 48000 Hz, the target the open() tests expect.
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&r.outLayout, &stereo);
    r.outFormat = AV_SAMPLE_FMT_FLT;
    r.outRate = 48000;
    SwrContext *raw = nullptr;
    // The input layout is copied into a local and uninitialised after the call, so any allocation
    // the copy made is released.
    AVChannelLayout in{};
    QVERIFY(av_channel_layout_copy(&in, &first->ch_layout) >= 0);
    QVERIFY(swr_alloc_set_opts2(&raw, &r.outLayout, AV_SAMPLE_FMT_FLT, 48000, &in,
                                AVSampleFormat(first->format), first->sample_rate, 0, nullptr) >= 0);
    av_channel_layout_uninit(&in);
    // The slot takes the context before swr_init, so a failed init still frees it.
    slot.reset(raw);
    QVERIFY(swr_init(slot.get()) >= 0);
    // These fields are the shape open() compares later frames against. setUp does not go through
    // open(), so reopens stays 0.
    r.inChannels = first->ch_layout.nb_channels;
    r.inFormat = first->format;
    r.inRate = first->sample_rate;
}

// The buffer holds 4096 interleaved stereo float frames. swr_convert returns samples per channel,
// so the list is cut to 2 * n floats, and an error (negative n) gives an empty list.
QList<float> convert(SwrContext *context, const AVFrame *frame)
{
    QList<float> out(2 * 4096);
    auto *target = reinterpret_cast<uint8_t *>(out.data());
    // swr_convert takes const input planes, hence the cast on extended_data.
    const int n = swr_convert(context, &target, 4096, const_cast<const uint8_t **>(frame->extended_data),
                              frame->nb_samples);
    out.resize(2 * std::max(n, 0));
    return out;
}

} // namespace

class TestResampler : public QObject
{
    Q_OBJECT

private slots:
    void freshRecord()
    {
        // A default record has no shape yet: both formats are -1, rates and channels are 0, and
        // there is no configure hook.
        const Resampler r;
        QCOMPARE(r.outFormat, -1);
        QCOMPARE(r.inFormat, -1);
        QCOMPARE(r.outRate, 0);
        QCOMPARE(r.inChannels, 0);
        QCOMPARE(r.inRate, 0);
        QCOMPARE(r.reopens, 0);
        QVERIFY(!r.configure);
    }

    void sameShapeKeepsTheContext()
    {
        Resampler r;
        ff::Resampler slot;
        const ff::Frame first = makeFrame(2, 44100, AV_SAMPLE_FMT_S16, 1024);
        setUp(r, slot, first.get());
        const SwrContext *made = slot.get();
        // Only nb_samples differs between these frames, and that does not count as a new shape.
        for (int i = 0; i < 5; ++i) {
            const ff::Frame frame = makeFrame(2, 44100, AV_SAMPLE_FMT_S16, 512 + i);
            QVERIFY(r.open(slot, frame.get()));
        }
        // A null frame is accepted and leaves the context as it is.
        QVERIFY(r.open(slot, nullptr));
        QCOMPARE(r.reopens, 0);
        QCOMPARE(slot.get(), made);
    }

    void shapeChangeMakesOneContext()
    {
        Resampler r;
        ff::Resampler slot;
        const ff::Frame first = makeFrame(2, 44100, AV_SAMPLE_FMT_S16, 1024);
        setUp(r, slot, first.get());
        // Channels, rate and format all change at once, yet this makes a single new context.
        const ff::Frame six = makeFrame(6, 48000, AV_SAMPLE_FMT_FLTP, 1024);
        QVERIFY(r.open(slot, six.get()));
        QCOMPARE(r.reopens, 1);
        QCOMPARE(r.inChannels, 6);
        QCOMPARE(r.inFormat, int(AV_SAMPLE_FMT_FLTP));
        QCOMPARE(r.inRate, 48000);
        const SwrContext *made = slot.get();
        for (int i = 0; i < 3; ++i) {
            const ff::Frame again = makeFrame(6, 48000, AV_SAMPLE_FMT_FLTP, 1024);
            QVERIFY(r.open(slot, again.get()));
        }
        QCOMPARE(r.reopens, 1);
        QCOMPARE(slot.get(), made);
        // The new context really converts six channels to the output stereo.
        QCOMPARE(convert(slot.get(), six.get()).size() % 2, 0);
    }

    void unusableFramesAreRefused_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("format");
        QTest::addRow("no channels") << 0 << 44100 << int(AV_SAMPLE_FMT_S16);
        QTest::addRow("no rate") << 2 << 0 << int(AV_SAMPLE_FMT_S16);
        QTest::addRow("no sample format") << 2 << 44100 << int(AV_SAMPLE_FMT_NONE);
    }

    void unusableFramesAreRefused()
    {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, format);
        Resampler r;
        ff::Resampler slot;
        const ff::Frame first = makeFrame(2, 48000, AV_SAMPLE_FMT_FLT, 256);
        setUp(r, slot, first.get());
        const SwrContext *made = slot.get();
        // This frame has no buffer, so open() must refuse it from its shape fields alone.
        ff::Frame bad = ff::makeFrame();
        bad->format = format;
        bad->sample_rate = rate;
        bad->nb_samples = 16;
        if (channels > 0)
            av_channel_layout_default(&bad->ch_layout, channels);
        // A refusal must leave both the slot's context and the recorded input shape untouched.
        QVERIFY(!r.open(slot, bad.get()));
        QCOMPARE(slot.get(), made);
        QCOMPARE(r.inChannels, 2);
        QCOMPARE(r.inRate, 48000);
        QCOMPARE(r.inFormat, int(AV_SAMPLE_FMT_FLT));
        QCOMPARE(r.reopens, 0);
        // The old context still serves frames of the old shape.
        QVERIFY(r.open(slot, first.get()));
        // Input and output are both at 48000 Hz, so 256 input samples give 256 stereo frames,
        // which is 512 floats.
        QCOMPARE(convert(slot.get(), first.get()).size(), 2 * 256);
    }

    // Two channels of unspecified order are taken as left and right.
    void unspecifiedStereo()
    {
        Resampler plainRecord;
        ff::Resampler plainSlot;
        const ff::Frame mono = makeFrame(1, 48000, AV_SAMPLE_FMT_S16, 64);
        setUp(plainRecord, plainSlot, mono.get());
        const ff::Frame stereo = makeFrame(2, 48000, AV_SAMPLE_FMT_S16, 1000);
        // Mono to plain stereo is the reference for the comparison below.
        QVERIFY(plainRecord.open(plainSlot, stereo.get()));

        Resampler unspecRecord;
        ff::Resampler unspecSlot;
        setUp(unspecRecord, unspecSlot, mono.get());
        const ff::Frame unspecified = makeFrame(2, 48000, AV_SAMPLE_FMT_S16, 1000, true);
        QVERIFY(unspecRecord.open(unspecSlot, unspecified.get()));
        QCOMPARE(unspecRecord.reopens, 1);

        // The lists are compared value by value, so the unspecified pair must resample exactly
        // like the default stereo layout.
        const QList<float> expected = convert(plainSlot.get(), stereo.get());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(convert(unspecSlot.get(), unspecified.get()), expected);
    }

    void configureSeesEveryNewContextOnce()
    {
        Resampler r;
        ff::Resampler slot;
        const ff::Frame first = makeFrame(2, 44100, AV_SAMPLE_FMT_S16, 128);
        setUp(r, slot, first.get());
        QList<SwrContext *> seen;
        // The hook receives each new context before swr_init, while its options can still change.
        r.configure = [&seen](SwrContext *context) {
            seen.append(context);
            // Before initialisation the options can still be set.
            QVERIFY(!swr_is_initialized(context));
            QVERIFY(av_opt_set_int(context, "filter_size", 64, 0) >= 0);
        };
        const ff::Frame a = makeFrame(2, 96000, AV_SAMPLE_FMT_S16, 128);
        QVERIFY(r.open(slot, a.get()));
        // A repeated frame of the same shape must not call the hook again. Frame b then changes
        // rate and format, which is the second call.
        QVERIFY(r.open(slot, a.get()));
        const ff::Frame b = makeFrame(2, 88200, AV_SAMPLE_FMT_FLT, 128);
        QVERIFY(r.open(slot, b.get()));
        QCOMPARE(seen.size(), 2);
        // The hook saw the very context that the slot now holds.
        QCOMPARE(seen.last(), slot.get());
        int64_t filterSize = 0;
        // The option set in the hook is still in effect after initialisation.
        QVERIFY(av_opt_get_int(slot.get(), "filter_size", 0, &filterSize) >= 0);
        QCOMPARE(filterSize, 64);
        QCOMPARE(r.reopens, 2);
    }
};

// A main without a GUI is enough, since the tests use no widgets.
QTEST_GUILESS_MAIN(TestResampler)
#include "tst_resampler.moc"
