pragma Singleton
import QtQuick

// The one palette of the interface. Every colour of every component is named here and nowhere
// else. Eight-digit values carry the alpha byte first (#AARRGGBB), as Qt reads them.
//
// Aliases are bound to one base colour each: they keep old names working while the palette holds
// fewer shades than names, and a change of a base colour carries to all its aliases.
QtObject {

    // dark browns: grounds, cards, fields and their borders
    readonly property color ink01: "#0b0805"
    readonly property color ink17: "#1a1208"
    readonly property color ink40: "#241d14"
    readonly property color ink56: "#2e2820"
    readonly property color ink52: "#36280f"
    readonly property color ink61: "#3a342a"
    readonly property color ink60: "#4a3818"
    readonly property color ink70: "#4a4238"
    readonly property color ink67: "#5c4a1e"

    // muted golds and ambers: quiet and disabled text, placeholders, marks, handles
    readonly property color gold03: "#5a5040"
    readonly property color gold12: "#7d6f54"
    readonly property color gold16: "#a08a5a"
    readonly property color gold27: "#a99f8c"
    readonly property color gold24: "#c9a25a"
    readonly property color gold23: "#e6a23c"

    // the gleam of a gold button, top and bottom
    readonly property color shine01: "#f7d98a"
    readonly property color shine02: "#c8973a"

    // creams and light tans: text
    readonly property color paper07: "#cdbf98"
    readonly property color paper01: "#d69a6a"
    readonly property color paper05: "#e6c478"
    readonly property color paper10: "#e8d9b4"
    readonly property color paper12: "#ece3d2"
    readonly property color paper15: "#cfc6b4"

    // terracottas and reds: warnings, errors, dangerous actions
    readonly property color red02: "#241410"
    readonly property color red06: "#5d4034"
    readonly property color red07: "#8a5a4a"
    readonly property color red11: "#b8463a"
    readonly property color red14: "#c98a72"
    readonly property color red12: "#e0694f"
    readonly property color red19: "#e8c0ad"
    readonly property color red20: "#fff3ee"
    readonly property color red21: "#c9785a"
    readonly property color red22: "#eea08f"

    // good states and agreement
    readonly property color green01: "#26332f"
    readonly property color green04: "#7fd0b0"
    readonly property color green02: "#8fbf6a"
    readonly property color green05: "#b9d6a0"

    // neutrals
    readonly property color grey02: "#0a0a0a"
    readonly property color grey04: "#6f685b"
    readonly property color grey05: "#f6f6f6"
    readonly property color grey07: "#1d1d1d"

    // blue-greens
    readonly property color blue01: "#7fa6a0"
    readonly property color blue02: "#7fb2c9"

    // translucent shades, fades and overlay grounds (alpha byte first)
    readonly property color veil01: "#00000000"
    // Black at 73 %: the ground of overlays that dim the window.
    readonly property color veil07: "#bb000000"
    readonly property color veil02: "#4c000000"
    readonly property color veil03: "#99000000"
    readonly property color veil05: "#cc16100a"
    readonly property color veil06: "#e016100a"
    readonly property color veil04: "#f2070403"

    // Aliases
    readonly property color ink02: ink17
    readonly property color ink03: ink17
    readonly property color ink04: ink17
    readonly property color ink05: ink17
    readonly property color ink06: ink17
    readonly property color ink07: ink17
    readonly property color ink08: ink17
    readonly property color ink09: ink17
    readonly property color ink10: ink17
    readonly property color ink11: ink17
    readonly property color ink12: ink17
    readonly property color ink13: ink17
    readonly property color ink14: ink17
    readonly property color ink15: ink17
    readonly property color ink16: ink17
    readonly property color ink18: ink17
    readonly property color ink19: ink17
    readonly property color ink20: ink17
    readonly property color ink21: ink17
    readonly property color ink22: ink17
    readonly property color ink23: ink17
    readonly property color ink24: ink17
    readonly property color ink25: ink17
    readonly property color ink26: ink17
    readonly property color ink27: ink17
    readonly property color ink28: ink17
    readonly property color ink29: ink17
    readonly property color ink30: ink17
    readonly property color ink31: ink17
    readonly property color ink32: ink17
    readonly property color ink33: ink17
    readonly property color ink34: ink17
    readonly property color ink35: ink17
    readonly property color ink36: ink17
    readonly property color ink37: ink17
    readonly property color ink39: ink17
    readonly property color ink38: ink40
    readonly property color ink41: ink40
    readonly property color ink42: ink56
    readonly property color ink43: ink56
    readonly property color ink44: ink56
    readonly property color ink45: ink56
    readonly property color ink46: ink56
    readonly property color ink47: ink56
    readonly property color ink48: ink56
    readonly property color ink49: ink56
    readonly property color ink50: ink56
    readonly property color ink51: ink56
    readonly property color ink53: ink56
    readonly property color ink54: ink56
    readonly property color ink55: ink56
    readonly property color ink57: ink56
    readonly property color ink58: ink56
    readonly property color ink59: ink61
    readonly property color ink62: ink61
    readonly property color ink63: ink61
    readonly property color ink64: ink61
    readonly property color ink65: ink60
    readonly property color ink66: ink70
    readonly property color ink68: ink70
    readonly property color ink72: ink70
    readonly property color ink69: ink67
    readonly property color ink71: ink67
    readonly property color gold01: gold03
    readonly property color gold02: gold03
    readonly property color gold04: gold03
    readonly property color gold05: gold03
    readonly property color gold06: gold03
    readonly property color gold07: gold03
    readonly property color gold08: gold03
    readonly property color gold09: gold03
    readonly property color gold10: gold12
    readonly property color gold11: gold12
    readonly property color gold13: gold12
    readonly property color gold14: gold12
    readonly property color gold15: gold12
    readonly property color gold17: gold16
    readonly property color gold21: gold16
    readonly property color gold19: gold27
    readonly property color gold20: gold27
    readonly property color gold25: gold27
    readonly property color gold26: gold27
    readonly property color gold18: gold24
    readonly property color gold22: gold24
    readonly property color paper02: paper05
    readonly property color paper06: paper05
    readonly property color paper03: paper07
    readonly property color paper04: paper07
    readonly property color paper08: paper07
    readonly property color paper09: paper07
    readonly property color paper11: paper12
    readonly property color paper13: paper12
    readonly property color paper14: paper12
    readonly property color red01: red02
    readonly property color red03: red02
    readonly property color red04: red06
    readonly property color red05: red06
    readonly property color red09: red07
    readonly property color red10: red07
    readonly property color red08: red11
    readonly property color red13: red14
    readonly property color red15: red14
    readonly property color red16: red14
    readonly property color red17: red14
    readonly property color red18: red14
    readonly property color green03: green02
    readonly property color grey01: grey02
    readonly property color grey03: grey02
    readonly property color grey06: grey05
    readonly property color veil08: veil07
    readonly property color veil09: veil07

    // The visualiser's drawn audio device: aluminium, engraving, display glass and meters
    readonly property color alu01: "#d9dadb"
    readonly property color alu02: "#c4c6c8"
    readonly property color alu03: "#a9abae"
    readonly property color engrave: "#2b2c2e"
    readonly property color engraveLit: "#f4f5f6"
    readonly property color lcd01: "#07090b"
    readonly property color lcd02: "#0c1b1d"
    readonly property color lcdRim: "#5d6064"
    readonly property color bezel: "#0d0c0b"
    readonly property color meterGlow1: "#f6dcaa"
    readonly property color meterGlow2: "#d39550"
    readonly property color meterInk: "#3a2a18"
    readonly property color meterRed: "#b8322a"
    readonly property color meterNeedle: "#1a1410"
    readonly property color lampOn: "#ff4a3a"
    readonly property color lampOff: "#3a1a16"
}
