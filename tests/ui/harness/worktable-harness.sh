#!/usr/bin/env bash
# Two performances of a work compared on the work page with real audio, by hand (about a minute):
# the end-to-end test on the test sound system, with its screenshots of the table, the picks, the
# box while preparing and when ready, and B playing.
#
# Usage: tests/ui/harness/worktable-harness.sh BUILD_DIR [SHOTS_DIR]
set -euo pipefail
build=${1:?build folder}
shots=${2:-$build/worktable-shots}
mkdir -p "$shots"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QUENLET_TEST=1 QUENLET_SHOTS="$shots"
"$build/tests/ui/tst_workcomparerun"
echo "screenshots in $shots"
