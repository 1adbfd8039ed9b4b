#pragma once

// The analysis tests' audio, made once per test run: a 100-s render A of one score and its
// variants made by the ffmpeg tool's filters, another mix of A's score, a repeated phrase, silence,
// and three performances of a second score. The CTest fixture "analysis_renders" makes them into
// the folder named by QUENLET_ANALYSIS_RENDERS; a test run by hand without it renders into a
// temporary folder of its own.

#include "musicgen.h"

#include <QString>

namespace renders {

// The folder holding every render (made on first use when the fixture did not run); empty when
// the renders could not be made.
QString folder();
// The path of one render, such as "a.flac".
QString path(const QString &name);

// Makes every render into dir (created when missing); false with the reason in *error.
bool makeAll(const QString &dir, QString *error);

// The score of A and of its other mix.
musicgen::Score songScore();
// The score of the performances and their timings.
musicgen::Score performanceScore();
musicgen::Timing firstPerformance();   // "perf1.flac"
musicgen::Timing secondPerformance();  // "perf2.flac": another tempo curve
musicgen::Timing slowerPerformance();  // "perf3.flac": a steady slower tempo

} // namespace renders
