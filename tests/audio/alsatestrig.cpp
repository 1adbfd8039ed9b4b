/*
 * Writes the ALSA configuration that the test devices come from, and reads and writes the files
 * those devices share with the tests. install builds asound.conf in the rig's temporary folder. It
 * holds the plugin type, a plug-fronted default and one file-plus-clock PCM per test device, then
 * points ALSA_CONFIG_PATH and XDG_CONFIG_HOME at the folder and empties the control file. captured
 * reads back the .raw file a device's file PCM wrote. setControl rewrites the control file that
 * the "stall" device rereads on each callback. The environment is changed only after the file is
 * written, so a failed write leaves the process's configuration untouched.
 */
#include "tests/audio/alsatestrig.h"

#include <QFile>

#ifndef QUENLET_ALSA_CLOCK_PLUGIN
#error "QUENLET_ALSA_CLOCK_PLUGIN must name the test clock plugin"
#endif

namespace {

// name is used twice, as the PCM id and as its capture file. For example, "dac16" becomes
// pcm.dac16 writing <folder>/dac16.raw. clock is pasted verbatim as the plugin's arguments.
QString device(const QString &folder, const char *name, const char *description, const char *clock)
{
    return QStringLiteral("pcm.%1 {\n  type file\n  file \"%2/%1.raw\"\n  format raw\n"
                          "  slave.pcm { type quenlet_clock %3 }\n"
                          "  hint { show on description \"%4\" }\n}\n")
        .arg(QLatin1String(name), folder, QLatin1String(clock), QLatin1String(description));
}

} // namespace

bool AlsaTestRig::install()
{
    if (!dir_.isValid())
        return false;
    const QString folder = dir_.path();
    // Registers the plugin type from the library path given at build time.
    QString config = QStringLiteral("pcm_type.quenlet_clock { lib \"%1\" }\n")
                         .arg(QStringLiteral(QUENLET_ALSA_CLOCK_PLUGIN));
    // plug in front converts whatever the output sends. The capture file is shared.raw, which the
    // tests read back as "shared".
    config += QStringLiteral("pcm.default {\n  type plug\n  slave.pcm {\n    type file\n    file \"%1/shared.raw\"\n"
                             "    format raw\n    slave.pcm { type quenlet_clock formats \"S16_LE S32_LE\" rates "
                             "\"22050 32000 44100 48000 88200 96000 176400 192000 352800 384000 705600\" channels \"1 2 4 6 8\" }\n  }\n"
                             "  hint { show on description \"Test speakers\" }\n}\n")
                  .arg(folder);
    config += device(folder, "dac16", "Test DAC 16", "formats \"S16_LE\" rates \"32000 44100 48000\" channels \"2\"");
    config += device(folder, "dac24", "Test DAC 24",
                     "formats \"S24_3LE\" rates \"44100 48000 88200 96000\" channels \"2\"");
    config += device(folder, "dac32", "Test DAC 32",
                     "formats \"S32_LE\" rates \"44100 48000 96000 192000\" channels \"2 6\"");
    config += device(folder, "dacboth", "Test DAC both",
                     "formats \"S16_LE S24_3LE\" rates \"44100 96000\" channels \"2\"");
    config += device(folder, "dsd", "Test DSD DAC",
                     "formats \"S32_LE DSD_U32_BE\" rates \"44100 88200 176400 352800\" channels \"2\"");
    config += device(folder, "dsdle", "Test DSD DAC LE", "formats \"DSD_U32_LE\" rates \"88200\" channels \"2\"");
    config += device(folder, "stall", "Test stalling DAC",
                     QStringLiteral("formats \"S16_LE\" rates \"48000\" channels \"2\" control \"%1/stall.ctl\"")
                         .arg(folder)
                         .toUtf8()
                         .constData());
    // No file PCM and no hint, so nothing is captured and opening fails as busy.
    config += QStringLiteral("pcm.held { type quenlet_clock busy true }\n");
    // A PCM that takes a file name as its argument, as ALSA's own "file:" does.
    config += QStringLiteral("pcm.tofile {\n  @args [ FILE ]\n  @args.FILE { type string }\n  type file\n"
                             "  file $FILE\n  format raw\n  slave.pcm { type quenlet_clock }\n}\n");
    QFile file(dir_.filePath(QStringLiteral("asound.conf")));
    // A failed open or write returns before the environment is touched.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(file.fileName()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
    // Creates an empty control file, so the "stall" device starts in normal play.
    setControl(QByteArray());
    return true;
}

// Returns empty when the device never wrote its file.
QByteArray AlsaTestRig::captured(const QString &name) const
{
    QFile file(dir_.filePath(name + QStringLiteral(".raw")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Truncate, so a shorter or empty word fully replaces the previous one instead of leaving its tail
// behind.
void AlsaTestRig::setControl(const QByteArray &word) const
{
    QFile file(dir_.filePath(QStringLiteral("stall.ctl")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(word);
}
