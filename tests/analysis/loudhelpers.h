#pragma once

// Helpers of the loudness and level tests (and the loudness benchmark): real files made by the
// ffmpeg tool from its sources (noise, tones, silence), and the ffmpeg tool's own figures for a file:
// the Summary of its ebur128 filter and the peak level of astats.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>

namespace loudtest {

// Runs the ffmpeg tool quietly and overwriting; true when it exits with 0.
inline bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                         QStringLiteral("-v"), QStringLiteral("error"),
                                                         QStringLiteral("-y")}
                                                 + arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Renders a filtergraph of sources ending in [out] into a file with the given codec options.
inline bool render(const QString &graph, const QString &path, const QStringList &codec = {})
{
    return ffmpeg(QStringList{QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                              QStringLiteral("[out]")}
                  + codec + QStringList{path});
}

// Pink noise held in plateaus of 10 s (0.2, 0.5, 0.35 and 1.0 of an amplitude of 0.5), one
// independent noise per channel.
inline QString plateauNoise(int rate, int channels, int seconds, int seed = 1)
{
    QString graph;
    QString inputs;
    for (int c = 0; c < channels; ++c) {
        graph += QStringLiteral("anoisesrc=color=pink:sample_rate=%1:amplitude=0.5:duration=%2:seed=%3[n%4];")
                     .arg(rate)
                     .arg(seconds)
                     .arg(seed * 10 + c)
                     .arg(c);
        inputs += QStringLiteral("[n%1]").arg(c);
    }
    const QString level = QStringLiteral(
        "volume='if(lt(mod(t,40),10),0.2,if(lt(mod(t,40),20),0.5,if(lt(mod(t,40),30),0.35,1)))':eval=frame");
    if (channels == 1)
        return graph + inputs + level + QStringLiteral("[out]");
    return graph + inputs + QStringLiteral("join=inputs=%1:channel_layout=stereo,").arg(channels) + level
           + QStringLiteral("[out]");
}

// The noise of plateauNoise on five channels plus a 40 Hz tone of 0.9 on the LFE, laid out as
// 5.1(side): the LFE carries the loudest peak.
inline QString surroundNoise(int rate, int seconds)
{
    QString graph;
    for (int c = 0; c < 5; ++c)
        graph += QStringLiteral("anoisesrc=color=pink:sample_rate=%1:amplitude=0.5:duration=%2:seed=%3[n%4];")
                     .arg(rate)
                     .arg(seconds)
                     .arg(50 + c)
                     .arg(c);
    graph += QStringLiteral("sine=frequency=40:sample_rate=%1:duration=%2[lfe];").arg(rate).arg(seconds);
    graph += QStringLiteral("[n0][n1][n2][lfe][n3][n4]amerge=inputs=6,"
                            "pan=5.1(side)|FL=c0|FR=c1|FC=0.7*c2|LFE=7.2*c3|SL=0.6*c4|SR=0.6*c5,"
                            "volume='if(lt(mod(t,40),10),0.6,if(lt(mod(t,40),20),0.8,if(lt(mod(t,40),30),0.7,1)))'"
                            ":eval=frame[out]");
    return graph;
}

struct Summary
{
    double i = std::numeric_limits<double>::quiet_NaN();
    double lra = std::numeric_limits<double>::quiet_NaN();
    double peak = std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
};

inline double field(const QString &text, const QString &name)
{
    const QRegularExpression pattern(QStringLiteral("\\b") + name + QStringLiteral(":\\s+(-?[0-9.]+|-inf)"));
    QRegularExpressionMatch last;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return std::numeric_limits<double>::quiet_NaN();
    if (last.captured(1) == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    return last.captured(1).toDouble();
}

// The ffmpeg tool's ebur128 Summary (with true peak) of the input; inputOptions go before -i
// (such as "-f concat"), before is put in front of the filter (such as "aresample=ochl=stereo,").
inline Summary ebur128(const QString &input, const QString &before = {}, const QStringList &inputOptions = {})
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats")}
                      + inputOptions
                      + QStringList{QStringLiteral("-i"), input, QStringLiteral("-af"),
                                    before + QStringLiteral("ebur128=peak=true"), QStringLiteral("-f"),
                                    QStringLiteral("null"), QStringLiteral("-")});
    Summary s;
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return s;
    QString text = QString::fromUtf8(process.readAllStandardError());
    const qsizetype at = text.lastIndexOf(QLatin1String("Summary:"));
    if (at < 0)
        return s;
    text = text.mid(at);
    s.i = field(text, QStringLiteral("I"));
    s.lra = field(text, QStringLiteral("LRA"));
    s.peak = field(text, QStringLiteral("Peak"));
    s.ok = !std::isnan(s.i);
    return s;
}

// astats' overall "Peak level dB" of the input after the filter chain given (which ends in a comma).
inline double astatsPeak(const QString &input, const QString &before)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                   QStringLiteral("-i"), input, QStringLiteral("-af"),
                   before + QStringLiteral("astats=metadata=0:measure_perchannel=none:measure_overall=Peak_level"),
                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return std::numeric_limits<double>::quiet_NaN();
    const QString text = QString::fromUtf8(process.readAllStandardError());
    const QRegularExpression pattern(QStringLiteral("Peak level dB:\\s+(-?[0-9.]+|-inf)"));
    QRegularExpressionMatch last;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return std::numeric_limits<double>::quiet_NaN();
    if (last.captured(1) == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    return last.captured(1).toDouble();
}

// The transcoder's resampler options at a compare rate, as an aresample filter (extra: further
// options such as "ochl=stereo:"), then 32-bit float samples so overs are not clipped.
inline QString compareResample(int rate, const QString &extra = {})
{
    return QStringLiteral("aresample=%1:%2filter_size=64:phase_shift=12:cutoff=0.98:exact_rational=1:"
                          "internal_sample_fmt=fltp,aformat=sample_fmts=flt,")
        .arg(rate)
        .arg(extra);
}

} // namespace loudtest
