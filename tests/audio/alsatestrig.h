#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A test sound system: an ALSA configuration (pointed to by ALSA_CONFIG_PATH) whose PCMs stand in
// for sound cards. Each device is a "file" PCM that captures every byte the output hands to it,
// in front of the test clock plugin that takes only the listed formats and plays in real time:
//   default  shared output (plug in front): S16/S32, 22.05 to 705.6 kHz, 1 to 8 channels
//   dac16    S16_LE; 32000, 44100, 48000 Hz; stereo
//   dac24    S24_3LE; 44100, 48000, 88200, 96000 Hz; stereo
//   dac32    S32_LE; 44100, 48000, 96000, 192000 Hz; stereo and 6 channels
//   dacboth  S16_LE and S24_3LE; 44100, 96000 Hz; stereo
//   dsd      S32_LE and DSD_U32_BE; 44100, 88200, 176400, 352800 Hz; stereo
//   dsdle    DSD_U32_LE; 88200 Hz; stereo
//   stall    S16_LE; 48000 Hz; stereo; obeys the control file ("stall", "gone")
//   held     a device another program holds (opening it fails as busy); not listed
//   tofile   "tofile:FILE=<path>" writes to any file named in the PCM name (S16_LE, 48000 Hz)
// Call install() before anything touches ALSA, and before QSettings is first used: it also points
// XDG_CONFIG_HOME into the rig's folder.
class AlsaTestRig
{
public:
    bool install();
    QString folder() const { return dir_.path(); }
    // The bytes the device received since it was last opened (read after the output closed it).
    QByteArray captured(const QString &device) const;
    // Writes the control word of the "stall" device ("" for normal play).
    void setControl(const QByteArray &word) const;

private:
    QTemporaryDir dir_;
};
