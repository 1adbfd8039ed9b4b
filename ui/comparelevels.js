.pragma library

// The four ways a comparison matches loudness, by the session's level: a name, the line under it
// and what the choice does. The record page, the work page and the phone's screen show the same
// words; change them only together.
var names = [
    { t: "The quiet one untouched", s: "the louder ones come down to it" },
    { t: "The loud one untouched", s: "the quieter ones go up to it" },
    { t: "All lowered the same", s: "the fairest: the same processing for all" },
    { t: "No level matching", s: "levels as recorded, all at the common rate. The louder one will sound \u201cbetter\u201d" }
]

var why = [
    "The louder versions are turned down to match the quietest one, so none sounds better just for being louder.",
    "The quieter versions are turned up to match the loudest one, so none sounds better just for being louder.",
    "Every version is turned down, to 1 dB below the quietest, so they all get the same treatment.",
    "Each version plays at its own loudness. The louder one will tend to sound \u201cbetter\u201d."
]

