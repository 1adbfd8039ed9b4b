#pragma once

// The one comparison of versions the program runs at a time: it asks the library to prepare the
// picked versions, plays the result through the engine level-matched and in step, switches the
// audible version, says what playback does to each, and runs the blind test. Every view (the record
// page, the work page, the transport bar, a phone through the remote server) reads and drives this
// one object. Nothing of it is stored. GUI thread only.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <random>

class AudioEngine;
class Library;
class QTimer;

namespace quenlet::cmp {

// Whether a version row of a versions answer can be picked for a comparison (stereo against stereo,
// a playable sound of its own).
bool pickHint(const QVariantMap &row);
// The version row's short name.
QString wayOf(const QVariantMap &row, const QString &year);
// The chance that, when each of P rounds picks one of m versions at random, some version is picked
// at least Q times; exact, by enumerating every outcome.
double chanceOfTopCount(int P, int m, int Q);

} // namespace quenlet::cmp

class CompareSession final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int gen READ gen NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString ownerKind READ ownerKind NOTIFY changed)
    Q_PROPERTY(QString ownerId READ ownerId NOTIFY changed)
    Q_PROPERTY(QString ownerName READ ownerName NOTIFY changed)
    Q_PROPERTY(QString pageDir READ pageDir NOTIFY changed)
    Q_PROPERTY(int track READ track NOTIFY changed)
    Q_PROPERTY(QString song READ song NOTIFY changed)
    Q_PROPERTY(QVariantList picks READ picks NOTIFY changed)
    Q_PROPERTY(QVariantList progress READ progress NOTIFY changed)
    Q_PROPERTY(QVariantMap result READ result NOTIFY changed)
    Q_PROPERTY(int level READ level NOTIFY changed)
    Q_PROPERTY(int selected READ selected NOTIFY changed)
    Q_PROPERTY(bool exclusive READ exclusive NOTIFY changed)
    Q_PROPERTY(QString endWhy READ endWhy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(QString allWord READ allWord NOTIFY changed)
    Q_PROPERTY(bool blindOn READ blindOn NOTIFY changed)
    Q_PROPERTY(bool blindIntro READ blindIntro NOTIFY changed)
    Q_PROPERTY(bool blindDone READ blindDone NOTIFY changed)
    Q_PROPERTY(int blindRound READ blindRound NOTIFY changed)
    Q_PROPERTY(int blindRounds READ blindRounds NOTIFY changed)
    Q_PROPERTY(int blindMax READ blindMax CONSTANT)
    Q_PROPERTY(int blindSel READ blindSel NOTIFY changed)
    Q_PROPERTY(QString blindSummary READ blindSummary NOTIFY changed)
    Q_PROPERTY(int liveTrack READ liveTrack NOTIFY changed)
    Q_PROPERTY(QVariantMap resumePoint READ resumePoint NOTIFY changed)
    Q_PROPERTY(bool pageStillPlaying READ pageStillPlaying WRITE setPageStillPlaying NOTIFY changed)

public:
    CompareSession(AudioEngine *engine, Library *library, QObject *parent = nullptr);
    ~CompareSession() override;

    int gen() const { return m_gen; }
    QString phase() const { return m_phase; }
    bool ready() const { return m_ready; }
    QString ownerKind() const { return m_ownerKind; }
    QString ownerId() const { return m_ownerId; }
    QString ownerName() const { return m_ownerName; }
    QString pageDir() const { return m_pageDir; }
    int track() const { return m_track; }
    QString song() const { return m_song; }
    QVariantList picks() const { return m_picks; }
    QVariantList progress() const { return m_progress; }
    QVariantMap result() const { return m_result; }
    int level() const { return m_level; }
    int selected() const { return blindHides() ? -1 : m_selected; }
    bool exclusive() const { return m_exclusive; }
    QString endWhy() const { return m_endWhy; }
    QString error() const { return m_error; }
    QString notes() const;
    QString allWord() const;
    bool blindOn() const { return m_blindOn; }
    bool blindIntro() const { return m_blindIntro; }
    bool blindDone() const { return m_blindDone; }
    int blindRound() const { return m_blindRound; }
    int blindRounds() const { return m_blindRounds; }
    int blindMax() const { return 30; }
    int blindSel() const { return m_blindSel; }
    QString blindSummary() const;
    int liveTrack() const { return m_liveTrack; }
    QVariantMap resumePoint() const { return m_resumePoint; }
    bool pageStillPlaying() const { return m_pageStillPlaying; }
    void setPageStillPlaying(bool on);

    Q_INVOKABLE void clearResume();
    Q_INVOKABLE QString start(const QVariantList &picks, const QString &pageDir, int track, qlonglong atMs,
                              int liveTrack, const QString &song, const QString &ownerKind, const QString &ownerId,
                              const QString &ownerName, bool force);
    Q_INVOKABLE bool press(int i, int gen);
    Q_INVOKABLE bool press(int i) { return press(i, -1); }
    Q_INVOKABLE bool setLevel(int l, int gen);
    Q_INVOKABLE bool setLevel(int l) { return setLevel(l, -1); }
    Q_INVOKABLE bool refused(int l) const;
    Q_INVOKABLE bool playAgain(int gen);
    Q_INVOKABLE bool playAgain() { return playAgain(-1); }
    Q_INVOKABLE bool changeSong(int track, const QString &song, int gen);
    Q_INVOKABLE bool changeSong(int track, const QString &song) { return changeSong(track, song, -1); }
    Q_INVOKABLE bool stop(int gen);
    Q_INVOKABLE bool stop() { return stop(-1); }
    Q_INVOKABLE void stopIfDesktop();
    Q_INVOKABLE bool blindStart(int gen);
    Q_INVOKABLE bool blindStart() { return blindStart(-1); }
    Q_INVOKABLE bool blindBegin(int gen);
    Q_INVOKABLE bool blindBegin() { return blindBegin(-1); }
    Q_INVOKABLE bool blindPress(int k, int gen);
    Q_INVOKABLE bool blindPress(int k) { return blindPress(k, -1); }
    Q_INVOKABLE bool blindAnswer(int round, bool noDiff, int gen);
    Q_INVOKABLE bool blindAnswer(int round, bool noDiff) { return blindAnswer(round, noDiff, -1); }
    Q_INVOKABLE bool blindMore(int gen);
    Q_INVOKABLE bool blindMore() { return blindMore(-1); }
    Q_INVOKABLE bool blindStop(int gen);
    Q_INVOKABLE bool blindStop() { return blindStop(-1); }
    Q_INVOKABLE QVariantMap info(int i) const;
    Q_INVOKABLE QVariantMap snapshot(bool forRemote) const;

    // Tests only, never reachable from QML or a phone: a known seed for the blind test's shuffles.
    void seedBlindForTest(quint32 seed) { m_rng.seed(seed); }

Q_SIGNALS:
    void changed();
    void readyReached();

private:
    bool accepts(int gen) const;
    void markChanged();
    void reset();
    bool select(int i);
    void playAt(qint64 ms);
    QString pickLabel(int i) const;
    bool blindHides() const { return m_blindOn && !m_blindDone; }
    bool firstIsPerformance() const;
    void newRound();
    int drawUpTo(int i);
    // Restarts the versions with the current gains where they are now (or at the start point).
    void restartHere();

    void onProgress(int index, double fraction);
    void onReady(const QVariantMap &result);
    void onFinished();
    void onStopped();
    void onPlayingChanged();

    AudioEngine *m_engine = nullptr;
    Library *m_library = nullptr;
    QTimer *m_changeTimer = nullptr;

    int m_gen = 0;
    QString m_phase;
    bool m_ready = false;
    QString m_ownerKind;
    QString m_ownerId;
    QString m_ownerName;
    QString m_pageDir;
    int m_track = 0;
    QString m_song;
    QVariantList m_picks;
    QVariantList m_progress;
    QVariantMap m_result;
    int m_level = 0;
    int m_selected = 0;
    bool m_exclusive = false;
    QString m_endWhy;
    QString m_error;
    int m_liveTrack = -1;
    QVariantMap m_resumePoint;
    bool m_pageStillPlaying = false;
    qint64 m_atMs = 0;
    int m_carriedLevel = -1;
    int m_carriedSelected = -1;

    bool m_blindOn = false;
    bool m_blindIntro = false;
    bool m_blindDone = false;
    int m_blindRound = 0;
    int m_blindRounds = 6;
    int m_blindSel = 0;
    QList<int> m_order;
    QList<int> m_answers;
    std::mt19937 m_rng;
};
