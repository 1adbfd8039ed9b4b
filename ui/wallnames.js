.pragma library

// A colour drawn from a name, for faces and crates without a picture: the same name always gets
// the same hue. Counted over UTF-16 code units, as the colours were first defined.
function hue(name) {
    const s = String(name === undefined || name === null ? "" : name)
    let h = 0
    for (let i = 0; i < s.length; ++i)
        h = (h * 31 + s.charCodeAt(i)) % 360
    return h
}

// The first character of a name, upper-cased. A whole code point, so a name that begins outside
// the basic plane never shows half a surrogate pair.
function initial(name) {
    const s = String(name === undefined || name === null ? "" : name)
    if (s === "")
        return ""
    return String.fromCodePoint(s.codePointAt(0)).toUpperCase()
}

// "1 album", "12 albums": plain digits, no grouping.
function albums(n) {
    const k = Math.floor(Number(n) || 0)
    return k + (k === 1 ? " album" : " albums")
}
