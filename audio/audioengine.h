#pragma once

#include "audio/audiosink.h"
#include "audio/compare/comparemix.h"
#include "audio/sampletap.h"
#include "sources/bluray/bluray.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/sourcespan.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
struct AVFormatContext;

// The playback controller, published to the window as "engine" and driven by the remote server
// as well. Every request is an invokable called on the GUI thread: it fills the request record
// under requestLock_, raises the play generation and wakes the music thread, which owns the audio
// output and does all the work. What the music thread learns comes back through atomics that the
// 200 ms tick turns into signals, and through the few signals it emits itself (fileBlamed,
// filePlayedOut, segmentAdvanced, deviceChanged), which reach the window queued.
//
// Threads: the GUI thread (invokables, property reads, the tick); the music thread (musicLoop and
// the decode paths); the device listing thread. Members under requestLock_: the request record,
// the queue, the texts, openFile_, deviceId_, lastGoodDevice, openFailures, capsCache and the DoP
// question's texts. Members only the music thread touches: lastWriteNs_, lastStallNs_, stallMs_.
// Everything else shared is atomic.
class AudioEngine final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong position READ position NOTIFY positionChanged)
    Q_PROPERTY(qlonglong duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY playingChanged)
    Q_PROPERTY(bool bitPerfect READ bitPerfect NOTIFY statusChanged)
    Q_PROPERTY(int statusLevel READ statusLevel NOTIFY statusChanged)
    Q_PROPERTY(bool volumeKeysSet READ volumeKeysSet NOTIFY statusChanged)
    Q_PROPERTY(QString formatInfo READ formatInfo NOTIFY statusChanged)
    Q_PROPERTY(QString fmtRate READ fmtRate NOTIFY statusChanged)
    Q_PROPERTY(QString fmtEnc READ fmtEnc NOTIFY statusChanged)
    Q_PROPERTY(QString fmtChan READ fmtChan NOTIFY statusChanged)
    Q_PROPERTY(QString fmtPath READ fmtPath NOTIFY statusChanged)
    Q_PROPERTY(bool dopFirstTime READ dopFirstTime NOTIFY statusChanged)
    Q_PROPERTY(QString fmtCodec READ fmtCodec NOTIFY statusChanged)
    Q_PROPERTY(bool fmtLossy READ fmtLossy NOTIFY statusChanged)
    Q_PROPERTY(QString currentDevice READ currentDevice NOTIFY deviceChanged)
    Q_PROPERTY(QString dopQuestion READ dopQuestion NOTIFY dopQuestionChanged)
    Q_PROPERTY(bool nativeDsdPossible READ nativeDsdPossible NOTIFY nativeDsdPossibleChanged)
    Q_DISABLE_COPY_MOVE(AudioEngine)

public:
    // A track as the engine plays it beyond its first input; a value type.
    struct Take
    {
        bool dsdToPcm = false;            // DSD decoded to PCM; the output rate comes from the caps
        bool downmix = false;             // decoder opened with "downmix" = "stereo"
        bool timesFromFirstFrame = false; // frame times count from the first frame (items at 0 only)
        QString codec;                    // FFmpeg decoder name that picks the stream; empty: best
        int channels = 0;                 // channel count the picked stream must have; 0: any
        std::vector<quenlet::SourcePiece> pieces; // further pieces after the first input
    };

    // A compared version and its ring for one run (see audio/compare/comparemix.h).
    using CompareSource = quenlet::audio::CompareSource;
    using CompareRing = quenlet::audio::CompareRing;

    // The sample tap between what is written and the spectrum (see audio/sampletap.h).
    using Tap = quenlet::SampleTap;

    // Makes the output (nothing opened), starts the tick and the music thread.
    explicit AudioEngine(QObject *parent = nullptr);
    // The same with an output of the caller's (measurements); null takes the platform's.
    explicit AudioEngine(std::unique_ptr<quenlet::AudioSink> output, QObject *parent = nullptr);
    // Stops the music thread (it closes the output), joins the threads, then lets the output go.
    ~AudioEngine() override;

    // Requests (GUI thread). A play request replaces what plays.
    Q_INVOKABLE void play(const QString &filePath, qlonglong startMs = 0, qlonglong endMs = -1);
    Q_INVOKABLE void playSacd(const QString &isoPath, int area, int track);
    Q_INVOKABLE void playDvdAudio(const QString &imagePath, int track);
    Q_INVOKABLE void playBluray(const QString &discPath, int record, int track);
    Q_INVOKABLE void queueNextDvdAudio(const QString &imagePath, int track);
    Q_INVOKABLE void queueNextBluray(const QString &discPath, int record, int track);
    Q_INVOKABLE void queueNextSacd(const QString &isoPath, int area, int track);
    Q_INVOKABLE void queueNextDsdFile(const QString &path);
    Q_INVOKABLE void playDsdFile(const QString &path);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void seek(qlonglong ms);

    // Outputs.
    Q_INVOKABLE void setDevice(const QString &alsaDevice);
    Q_INVOKABLE void noteDeviceChosen(const QString &deviceId);
    Q_INVOKABLE QVariantList listDevices();
    Q_INVOKABLE void listDevicesLater();
    Q_INVOKABLE QString preferredDevice();
    Q_INVOKABLE QString dsdMode(const QString &deviceId) const;
    // Stores an output's DSD mode ("auto", "native", "dop", "pcm"); any mode but "dop" forgets
    // the DoP rates seen there.
    Q_INVOKABLE void setDsdMode(const QString &deviceId, const QString &mode);
    // The listener's answer to the DoP question: 1 yes, 0 no; anything else is ignored.
    Q_INVOKABLE void answerDop(int answer);
    Q_INVOKABLE bool showAllOutputs() const;
    Q_INVOKABLE void setShowAllOutputs(bool on);

    Q_INVOKABLE void queueNext(const QString &path, qlonglong startMs, qlonglong endMs);
    Q_INVOKABLE void clearQueue();
    Q_INVOKABLE QStringList openFiles();
    Q_INVOKABLE qlonglong xruns() const;
    Q_INVOKABLE qlonglong tapFrames() const;
    Q_INVOKABLE void setTapEnabled(bool on);
    // File facts of files that are not playing, answered by fileFactsReady(ticket, facts).
    Q_INVOKABLE void requestFileFacts(const QStringList &paths, int ticket);
    Q_INVOKABLE bool outputSupportsChannels(int channels);

    // Properties.
    qlonglong position() const { return position_.load(); }
    qlonglong duration() const { return duration_.load(); }
    bool playing() const { return playState_.load() == 1; }
    bool paused() const { return playState_.load() == 2; }
    bool bitPerfect() const { return bitPerfect_.load(); }
    int statusLevel() const { return statusLevel_.load(); }
    bool volumeKeysSet() const { return volumeKeysSet_.load(); }
    QString formatInfo() const;
    QString fmtRate() const;
    QString fmtEnc() const;
    QString fmtChan() const;
    QString fmtPath() const;
    bool dopFirstTime() const;
    QString fmtCodec() const;
    bool fmtLossy() const;
    QString currentDevice() const;
    QString dopQuestion() const;
    bool nativeDsdPossible() const;

    // Outputs, for the engine's other parts. noteDeviceGood: GUI thread (the tick), the current
    // output played; noteOpenFailure: music thread, the current output would not open.
    void noteDeviceGood();
    void noteOpenFailure();
    // The listener's sentence when another program holds the output (holder from the output).
    static QString busyText(const QString &holder);
    // Music thread: a decode path gives up an output that would not open; currentDevice becomes
    // "default".
    void fallBackToDefault();

    // Capabilities. capsFor: any thread; from the cache, else from the settings store, else ok
    // false. storeCaps: music thread, files an answer learnt now (the settings are written on the
    // GUI thread, which then emits capsChanged). outputPlaysNatively: any thread (the playable
    // hook); known (may be null) turns false only when the output is not known yet.
    quenlet::AudioSink::Caps capsFor(const QString &id);
    void storeCaps(const QString &id, const quenlet::AudioSink::Caps &caps);
    bool outputPlaysNatively(bool dsd, int rate, int bits, int channels, bool *known);
    static bool capsAllow(const quenlet::AudioSink::Caps &caps, const QString &dsdMode, bool dsd, int rate, int bits,
                          int channels);
    static int exclusiveRateFor(const quenlet::AudioSink::Caps &caps, int channels, int rate);
    // Music thread: after a DSD-as-PCM open answered Shared, tries lower rates exclusively;
    // returns an AudioSink::OpenResult.
    int reopenAtLowerRates(const QString &id, int openResult, const quenlet::AudioSink::Caps &caps, int sourceRate,
                           int channels, int validBits);
    static QString capsKey(const QString &id);
    static QString capsText(const quenlet::AudioSink::Caps &caps);
    // The stored form read back; ok false unless it starts with "v2;".
    static quenlet::AudioSink::Caps parseCapsText(const QString &text);
    // The key suffix of an output id: every character that is not a letter or a digit becomes "_".
    static QString outputKeySuffix(const QString &id);

    // For the decode paths (music thread). reportFailure ends the item of `generation` with the
    // listener's text (skip: trackFailed, else outputLost); an older generation changes nothing.
    // writeOut hands count frames to the output; true when all were taken.
    void reportFailure(const QString &text, bool skip, int generation);
    bool writeOut(const void *frames, int count, int frameBytes, int generation);

    // The tap that the spectrum reads (GUI thread: read, rate, levels, enabled).
    Tap &tap() { return tap_; }

    // Format texts. channelText: 1 "Mono", 2 "Stereo", 5 "5.0", 6 "5.1", else "%1ch".
    static QString channelText(int channels);
    // The codec, lossy flag, encoding, rate and channel texts of one file ("codec", "lossy", "enc",
    // "rate", "chan"); empty when it does not open within budgetMs or while ticketCell (may be
    // null) still holds ticket. Any thread; plain local files only.
    static QVariantMap fileFacts(const QString &path, int budgetMs, const std::atomic_int *ticketCell, int ticket);
    // "44.1–96 kHz" from "44.1 kHz" and "96 kHz"; distinct texts joined by ", " when they do not share a unit.
    static QString rangeSummary(const QStringList &texts);
    // "16–24-bit", "VBR ~218 kbps", "128–320 kbps", ... from the encodings of several files.
    static QString summariseEncodings(const QStringList &texts);

    // A Blu-ray track as one input, its range and a Take of its further pieces. Any thread; why
    // (may be null) gets the listener's reason on failure.
    bool blurayTake(const QString &discPath, int record, int track, QString *input, qint64 *startMs, qint64 *endMs,
                    Take *take, QString *why);

    // A DVD-Audio track as one input, its range and a Take (the chosen title decides). Any thread.
    bool dvdAudioTake(const QString &imagePath, int track, QString *input, qint64 *startMs, qint64 *endMs,
                      Take *take);
    // The FFmpeg address of a DVD-Audio track: one "dvdalpcm:" track for an LPCM title, else the
    // track's sectors and everything after it in its title set. Empty when it cannot be built.
    QString dvdAudioTrackAddress(const QString &imagePath, const dvdaudio::Disc &disc,
                                 const QList<dvdaudio::Track> &tracks, int trackIndex, const dvdaudio::Title *title);
    // The index of the title whose way key is remembered for the image; -1 when none.
    static int rememberedDvdAudioTitle(const dvdaudio::Disc &disc, const QString &imagePath);

    // Comparison of up to three prepared versions (the compare preparation's result map).
    Q_INVOKABLE void playCompareSpec(const QVariantMap &prepared, int level, qlonglong fromMs, int selected);
    // The same for the compare session's own result, whose jobs came from the preparation's job
    // builder: their disc addresses (DVD-Audio, Blu-ray clips inside images) may open. Not for QML.
    void playCompareResult(const QVariantMap &prepared, int level, qint64 fromMs, int selected);
    Q_INVOKABLE void compareSelect(int index);
    Q_INVOKABLE int compareSelected() const { return compareChoice.load(); }
    Q_INVOKABLE bool comparing() const { return comparingNow.load(); }
    Q_INVOKABLE QVariantList compareRates();
    // A comparison plays or waits for the music thread.
    bool compareBusy() const;

    // Ways, records and choices (GUI thread; each reads the disc or image itself).
    Q_INVOKABLE QVariantList blurayRecords(const QString &discPath);
    Q_INVOKABLE QVariantList blurayWays(const QString &discPath, int record);
    Q_INVOKABLE int blurayChoice(const QString &discPath, int record);
    Q_INVOKABLE void setBlurayChoice(const QString &discPath, int record, int index);
    Q_INVOKABLE void setBlurayChoiceKey(const QString &discPath, int record, const QString &key);
    Q_INVOKABLE QVariantList blurayTrackTimes(const QString &discPath, int record, int index);
    Q_INVOKABLE QVariantList dvdAudioWays(const QString &imagePath);
    Q_INVOKABLE int dvdAudioChoice(const QString &imagePath);
    Q_INVOKABLE void setDvdAudioChoice(const QString &imagePath, int index);
    Q_INVOKABLE void setDvdAudioChoiceKey(const QString &imagePath, const QString &key);
    // The same questions read on discPool_, answered by waysReady / blurayRecordsReady.
    Q_INVOKABLE void requestWays(const QString &iso, const QString &bdDisc, int record, int ticket);
    Q_INVOKABLE void requestBlurayRecords(const QString &discPath, int ticket);

    // Music thread: while paused, waits (in 100 ms slices) until resumed, replaced, quitting or a
    // seek for this generation waits; returns the nanoseconds waited (0 when not paused).
    int64_t waitWhilePaused(int generation);

    // The remote-start flag: set by the remote server when it accepts a command, cleared by the
    // listener's input in the window; while set, no DoP question is put.
    std::atomic_bool &startedFromRemote() { return startedRemotely_; }
    // Music thread: whether a DSD record goes to the output as DoP after the question (the output is
    // then open as DoP); false means play it as PCM.
    bool askDop(const QString &deviceId, int dopRate, int channels);
    // Records a DoP rate sent to the output; true the first time the rate is seen there.
    bool noteDopRate(const QString &deviceId, int rate);
    // GUI thread: the question's 30 s of playing time, and its end (answer 1 yes, 0 no, -1 time-out).
    void armDopQuestionTimer(const QString &deviceId);
    void settleDopQuestion(const QString &deviceId, int answer);
    // Tests: the question's time-out in ms (30000).
    void setDopQuestionMs(int ms) { dopQuestionMs_ = ms; }

    // Measurements only: with pacing off the music thread writes as fast as the output takes it.
    void setPaced(bool paced) { paced_ = paced; }

    // What the request side last stored; read-only views for the window's helpers and tests.
    int playGeneration() const { return playGeneration_.load(); }
    qint64 pendingSeek() const { return seekRequest_.load(); }
    quenlet::AudioSink *output() const { return sink_.get(); }

    // Local mouse, key or touch input: the listener is at the computer, so a DoP question may be
    // asked on the screen again. Any thread.
    void clearStartedRemotely() { startedRemotely_.store(false); }

Q_SIGNALS:
    void compareFinished();
    void compareStopped();
    void deviceChanged();
    void waysReady(int ticket, const QVariantList &ways, int chosen);
    void fileFactsReady(int ticket, const QVariantMap &facts);
    void blurayRecordsReady(int ticket, const QVariantList &records);
    void capsChanged();
    void devicesListed(const QVariantList &devices);
    void dsdModeChanged();
    void dopQuestionChanged();
    void dopWantsPcm(const QString &deviceId);
    void dopWaitsForDesktop(const QString &deviceName);
    void positionChanged();
    void durationChanged();
    void playingChanged();
    void statusChanged();
    void trackFinished();
    void trackFailed();
    void outputLost();
    void fileBlamed(const QString &file, const QString &why);
    void filePlayedOut(const QString &file, double heardSecs, double declaredSecs);
    void segmentAdvanced();
    void nativeDsdPossibleChanged();

private:
    // One request as the music thread takes it.
    struct TakenRequest
    {
        QString path;
        qint64 start = 0;
        qint64 end = -1;
        bool sacd = false;
        bool dvdAudio = false;
        bool bluray = false;
        bool dsdFile = false;
        bool compare = false;
        int record = 0;
        QString discPath;
        int area = 0;
        int track = 0;
        int compareRate = 0;
        qint64 compareFromMs = 0;
        std::vector<CompareSource> compareSources;
    };

    void tick();
    void wake();
    // Fills the record for a play request of any kind (under requestLock_), then wakes the thread.
    template<typename Fill>
    void request(Fill fill);
    void musicLoop();
    void runRequest(const TakenRequest &taken, int generation);
    // DSD straight to the output (audio/dsd/dsdplay.cpp).
    enum class DsdForm { Native, Dop, Pcm };
    // Packs interleaved DSD bytes into 32-bit words: DoP (a marker alternating 0x05/0xFA from the
    // run's first frame, then the earlier and the later byte) or native words in heard order.
    struct DsdPacker
    {
        bool dop = true;
        int channels = 2;
        uint8_t marker = 0x05;
        int pack(const uint8_t *in, int frames, uint8_t *out);
    };
    struct SacdRun;
    void decodeAndPlayDsdFile(const QString &path, int generation);
    void decodeAndPlaySacd(const QString &isoPath, int area, int track, int generation);
    void decodeAndPlaySacdAsPcm(const QString &isoPath, int area, int track, int generation);
    // Opens the output natively, as DoP, or through the DoP question; Pcm when none of them.
    DsdForm chooseDsdForm(const QString &id, const QString &mode, int rate, int channels);
    void publishDsdStatus(const QString &id, DsdForm form, int rate, int channels);
    bool openSacdTrack(SacdRun &run, const QString &isoPath, int area, int track, int generation);
    int takeSacdSuccessor(const QString &isoPath, int area, int trackCount);
    // Comparison (audio/compare/compareplay.cpp).
    void playPrepared(const QVariantMap &prepared, int level, qint64 fromMs, int selected, bool built);
    void requestCompare(std::vector<CompareSource> sources, int rate, qint64 fromMs, int selected);
    void decodeAndPlayCompare(const std::vector<CompareSource> &sources, int rate, qint64 fromMs, int generation);
    // Disc tracks (audio/decode/discplay.cpp).
    void decodeAndPlayBluray(const QString &discPath, int record, int track, int generation);
    void decodeAndPlayDvdAudio(const QString &imagePath, int track, int generation);
    // Turns the pending DVD-Audio successor into the queued file or range successor.
    void resolveQueuedDvdAudio(const QString &currentInput);
    // The channel count the current output is asked for: wanted when it takes it, else 2.
    int channelsForOutput(int wanted) const;
    // Ways (audio/decode/discways.cpp).
    QVariantList buildBlurayWays(const bluray::Disc &disc, int record, const QMap<int, QString> &immersive) const;
    static QMap<int, QString> blurayImmersiveLayers(const bluray::Disc &disc, int record);
    QVariantList buildDvdAudioWays(const dvdaudio::Disc &disc) const;
    static QVariantList recordsOf(const bluray::Disc &disc, const QString &discPath);
    // Takes a seek of this generation (compare-and-set); its target in ms.
    bool takeSeek(int generation, int64_t *target);
    // Plays one PCM item (a file, a range of one, or a Take of several pieces) to its end.
    void decodeAndPlay(const QString &path, qint64 startMs, qint64 endMs, const Take &take, int generation,
                       bool builtByProgram);
    // Opens an FFmpeg input for a path or an address; 0 or a negative FFmpeg code.
    int openInput(AVFormatContext **input, const QString &path, bool builtByProgram, int generation);
    // What play and queueNext take from outside: a plain local file, never an address.
    static bool acceptsPlainPath(const QString &path);
    // fileBlamed unless the path is gone or the error speaks of reaching the file.
    void blameFile(const QString &path, int error, const QString &why);
    void startListing();
    void finishListing(const QVariantList &devices);
    QString textUnderLock(const QString &text) const;

    // Threads and synchronisation.
    std::thread musicThread_;
    std::thread listThread_;
    std::atomic_bool listingRunning{false};
    std::atomic_bool listingAskedAgain{false};
    mutable std::mutex requestLock_;
    std::condition_variable requestCond_;
    std::map<QString, quenlet::AudioSink::Caps> capsCache;
    std::atomic_bool probeCapsFlag{true};

    // Playback state (music thread writes, tick and readers read).
    std::atomic_int playState_{0};
    std::atomic<int64_t> position_{0};
    std::atomic<int64_t> duration_{0};
    std::atomic_bool bitPerfect_{false};
    std::atomic_bool volumeKeysSet_{false};
    std::atomic_int statusLevel_{1};
    std::atomic_bool quitting_{false};
    std::atomic<int64_t> seekRequest_{-1};
    std::atomic<int32_t> playGeneration_{0};
    std::atomic_bool trackFinishedPending_{false};
    std::atomic_bool compareFinishedPending_{false};
    std::atomic_bool compareStoppedPending_{false};
    std::atomic_bool trackFailedPending_{false};
    std::atomic_bool outputLostPending_{false};
    std::atomic_bool outputBroke_{false};

    // DoP question.
    QString dopQuestionName_;
    QString dopQuestionDevice_;
    QSet<QString> dopSilentDevices_;
    int dopQuestionTicket_ = 0;
    std::atomic_bool startedRemotely_{false};
    QSet<QString> dopWaitNoticed_;
    int dopQuestionMs_ = 30000;

    // Status and writing.
    std::atomic_bool statusChangedPending_{false};
    std::atomic<int64_t> underruns_{0};
    int64_t lastWriteNs_ = 0;
    int64_t lastStallNs_ = 0;
    int64_t stallMs_ = 0;
    std::atomic<int64_t> tapFrameCount{0};
    Tap tap_;
    std::atomic_bool paced_{true};
    std::unique_ptr<quenlet::AudioSink> sink_;

    // The request record.
    QString reqPath_;
    qint64 reqStart_ = 0;
    qint64 reqEnd_ = -1;
    bool reqSacd_ = false;
    bool reqDvdAudio_ = false;
    bool reqBluray_ = false;
    int reqRecord_ = 0;
    bool reqDsdFile_ = false;
    QString reqDiscPath_;
    int reqArea_ = 0;
    int reqTrack_ = 0;
    bool compareRequested = false;
    std::vector<CompareSource> compareSources;
    int compareRate = 0;
    qint64 compareFromMs = 0;

    // Compare playback state.
    std::atomic_int compareChoice{0};
    std::atomic_int compareChoiceSerial{0};
    std::atomic_bool comparingNow{false};
    // Set when the engine thread takes a compare request, cleared when that request ends: the
    // comparison counts as busy while its sources and device are still being opened.
    std::atomic_bool compareStarting{false};
    int compareBufferMicros = 80000;
    std::atomic<int64_t> compareDurMs{0};
    std::atomic<int64_t> compareClipped{0};
    std::atomic<int64_t> compareUnderruns{0};

    QString openFile_;

    // The queue.
    std::atomic_bool queuedDvdAudio_{false};
    QString queuedDvdAudioImage_;
    int queuedDvdAudioTrack_ = -1;
    QString queuedPath_;
    qint64 queuedStart_ = -1;
    qint64 queuedEnd_ = -1;
    bool queuedSacd_ = false;
    QString queuedSacdIso_;
    int queuedSacdArea_ = 0;
    int queuedSacdTrack_ = -1;
    Take queuedTake_;
    bool queuedFile_ = false;
    bool queuedBuiltByProgram_ = false; // the queued input was built here (a disc track), not sent as text

    // Texts behind the properties.
    QString formatInfo_;
    QString fmtRate_;
    QString fmtEnc_;
    QString fmtChan_;
    QString fmtPath_;
    bool dopFirstSeen_ = false;
    QString fmtCodec_;
    QString statusText_;
    bool fmtLossy_ = false;

    // Outputs.
    QString deviceId_ = QStringLiteral("default");
    QString lastGoodDevice;
    int openFailures = 0;

    // The tick (GUI thread).
    QTimer *tickTimer_ = nullptr;
    bool shownPlaying_ = false;
    qint64 shownDuration_ = -1;
    int shownGeneration_ = -1;
    bool goodNoted_ = false;
    bool shownNativeDsd_ = false;

    // Answers off the GUI thread.
    QThreadPool discPool_;
    std::atomic_int factsTicket_{0};
    QThreadPool factsPool_;
};
