import QtQuick
import QtTest
import QuenletUi

// The palette against its table: every name, every value, every alias bound to its base.
TestCase {
    name: "Palette"

    // Base and faceplate colours with their values, alpha byte first.
    readonly property var own: [
        ["ink01", "#0b0805"],
        ["ink17", "#1a1208"],
        ["ink40", "#241d14"],
        ["ink56", "#2e2820"],
        ["ink52", "#36280f"],
        ["ink61", "#3a342a"],
        ["ink60", "#4a3818"],
        ["ink70", "#4a4238"],
        ["ink67", "#5c4a1e"],
        ["gold03", "#5a5040"],
        ["gold12", "#7d6f54"],
        ["gold16", "#a08a5a"],
        ["gold27", "#a99f8c"],
        ["gold24", "#c9a25a"],
        ["gold23", "#e6a23c"],
        ["shine01", "#f7d98a"],
        ["shine02", "#c8973a"],
        ["paper07", "#cdbf98"],
        ["paper01", "#d69a6a"],
        ["paper05", "#e6c478"],
        ["paper10", "#e8d9b4"],
        ["paper12", "#ece3d2"],
        ["paper15", "#cfc6b4"],
        ["red02", "#241410"],
        ["red06", "#5d4034"],
        ["red07", "#8a5a4a"],
        ["red11", "#b8463a"],
        ["red14", "#c98a72"],
        ["red12", "#e0694f"],
        ["red19", "#e8c0ad"],
        ["red20", "#fff3ee"],
        ["red21", "#c9785a"],
        ["red22", "#eea08f"],
        ["green01", "#26332f"],
        ["green04", "#7fd0b0"],
        ["green02", "#8fbf6a"],
        ["green05", "#b9d6a0"],
        ["grey02", "#0a0a0a"],
        ["grey04", "#6f685b"],
        ["grey05", "#f6f6f6"],
        ["grey07", "#1d1d1d"],
        ["blue01", "#7fa6a0"],
        ["blue02", "#7fb2c9"],
        ["veil01", "#00000000"],
        ["veil07", "#bb000000"],
        ["veil02", "#4c000000"],
        ["veil03", "#99000000"],
        ["veil05", "#cc16100a"],
        ["veil06", "#e016100a"],
        ["veil04", "#f2070403"],
        ["alu01", "#d9dadb"],
        ["alu02", "#c4c6c8"],
        ["alu03", "#a9abae"],
        ["engrave", "#2b2c2e"],
        ["engraveLit", "#f4f5f6"],
        ["lcd01", "#07090b"],
        ["lcd02", "#0c1b1d"],
        ["lcdRim", "#5d6064"],
        ["bezel", "#0d0c0b"],
        ["meterGlow1", "#f6dcaa"],
        ["meterGlow2", "#d39550"],
        ["meterInk", "#3a2a18"],
        ["meterRed", "#b8322a"],
        ["meterNeedle", "#1a1410"],
        ["lampOn", "#ff4a3a"],
        ["lampOff", "#3a1a16"]
    ]

    // Each alias and the base colour it reads.
    readonly property var aliases: [
        ["ink02", "ink17"],
        ["ink03", "ink17"],
        ["ink04", "ink17"],
        ["ink05", "ink17"],
        ["ink06", "ink17"],
        ["ink07", "ink17"],
        ["ink08", "ink17"],
        ["ink09", "ink17"],
        ["ink10", "ink17"],
        ["ink11", "ink17"],
        ["ink12", "ink17"],
        ["ink13", "ink17"],
        ["ink14", "ink17"],
        ["ink15", "ink17"],
        ["ink16", "ink17"],
        ["ink18", "ink17"],
        ["ink19", "ink17"],
        ["ink20", "ink17"],
        ["ink21", "ink17"],
        ["ink22", "ink17"],
        ["ink23", "ink17"],
        ["ink24", "ink17"],
        ["ink25", "ink17"],
        ["ink26", "ink17"],
        ["ink27", "ink17"],
        ["ink28", "ink17"],
        ["ink29", "ink17"],
        ["ink30", "ink17"],
        ["ink31", "ink17"],
        ["ink32", "ink17"],
        ["ink33", "ink17"],
        ["ink34", "ink17"],
        ["ink35", "ink17"],
        ["ink36", "ink17"],
        ["ink37", "ink17"],
        ["ink39", "ink17"],
        ["ink38", "ink40"],
        ["ink41", "ink40"],
        ["ink42", "ink56"],
        ["ink43", "ink56"],
        ["ink44", "ink56"],
        ["ink45", "ink56"],
        ["ink46", "ink56"],
        ["ink47", "ink56"],
        ["ink48", "ink56"],
        ["ink49", "ink56"],
        ["ink50", "ink56"],
        ["ink51", "ink56"],
        ["ink53", "ink56"],
        ["ink54", "ink56"],
        ["ink55", "ink56"],
        ["ink57", "ink56"],
        ["ink58", "ink56"],
        ["ink59", "ink61"],
        ["ink62", "ink61"],
        ["ink63", "ink61"],
        ["ink64", "ink61"],
        ["ink65", "ink60"],
        ["ink66", "ink70"],
        ["ink68", "ink70"],
        ["ink72", "ink70"],
        ["ink69", "ink67"],
        ["ink71", "ink67"],
        ["gold01", "gold03"],
        ["gold02", "gold03"],
        ["gold04", "gold03"],
        ["gold05", "gold03"],
        ["gold06", "gold03"],
        ["gold07", "gold03"],
        ["gold08", "gold03"],
        ["gold09", "gold03"],
        ["gold10", "gold12"],
        ["gold11", "gold12"],
        ["gold13", "gold12"],
        ["gold14", "gold12"],
        ["gold15", "gold12"],
        ["gold17", "gold16"],
        ["gold21", "gold16"],
        ["gold19", "gold27"],
        ["gold20", "gold27"],
        ["gold25", "gold27"],
        ["gold26", "gold27"],
        ["gold18", "gold24"],
        ["gold22", "gold24"],
        ["paper02", "paper05"],
        ["paper06", "paper05"],
        ["paper03", "paper07"],
        ["paper04", "paper07"],
        ["paper08", "paper07"],
        ["paper09", "paper07"],
        ["paper11", "paper12"],
        ["paper13", "paper12"],
        ["paper14", "paper12"],
        ["red01", "red02"],
        ["red03", "red02"],
        ["red04", "red06"],
        ["red05", "red06"],
        ["red09", "red07"],
        ["red10", "red07"],
        ["red08", "red11"],
        ["red13", "red14"],
        ["red15", "red14"],
        ["red16", "red14"],
        ["red17", "red14"],
        ["red18", "red14"],
        ["green03", "green02"],
        ["grey01", "grey02"],
        ["grey03", "grey02"],
        ["grey06", "grey05"],
        ["veil08", "veil07"],
        ["veil09", "veil07"]
    ]

    function valueOf(name) {
        for (const row of own) {
            if (row[0] === name)
                return row[1]
        }
        return undefined
    }

    // A colour as the eight-digit text Qt reads: #AARRGGBB.
    function argb(c) {
        const hex = v => ("0" + Math.round(v * 255).toString(16)).slice(-2)
        return "#" + hex(c.a) + hex(c.r) + hex(c.g) + hex(c.b)
    }

    function expectedArgb(text) {
        return text.length === 7 ? "#ff" + text.slice(1) : text
    }

    function test_ownValues_data() {
        return own.map(row => ({ tag: row[0], name: row[0], value: row[1] }))
    }
    function test_ownValues(data) {
        verify(Pal[data.name] !== undefined, data.name + " is missing")
        compare(argb(Pal[data.name]), expectedArgb(data.value))
    }

    function test_aliases_data() {
        return aliases.map(row => ({ tag: row[0], name: row[0], base: row[1] }))
    }
    function test_aliases(data) {
        verify(Pal[data.name] !== undefined, data.name + " is missing")
        compare(argb(Pal[data.name]), expectedArgb(valueOf(data.base)))
        verify(Qt.colorEqual(Pal[data.name], Pal[data.base]))
    }

    // The palette holds exactly the names of its table, no more.
    function test_nothingBeyondTheTable() {
        const known = {}
        for (const row of own)
            known[row[0]] = true
        for (const row of aliases)
            known[row[0]] = true
        const extra = []
        for (const key in Pal) {
            if (typeof Pal[key] === "object" && Pal[key] !== null && Pal[key].a !== undefined && !known[key])
                extra.push(key)
        }
        compare(extra, [])
        compare(Object.keys(known).length, 177)
    }

    function test_translucentValuesReadAlphaFirst_data() {
        return [
            { tag: "veil02 black at 29.8 %", name: "veil02", a: 0x4c, rgb: [0, 0, 0] },
            { tag: "veil05 dark brown at 80 %", name: "veil05", a: 0xcc, rgb: [0x16, 0x10, 0x0a] },
            { tag: "veil01 wholly transparent", name: "veil01", a: 0, rgb: [0, 0, 0] },
            // The overlay ground dims what lies beneath: black at 73 %, not transparent.
            { tag: "veil07 black at 73 %", name: "veil07", a: 0xbb, rgb: [0, 0, 0] },
            { tag: "veil09 reads veil07", name: "veil09", a: 0xbb, rgb: [0, 0, 0] },
        ]
    }
    function test_translucentValuesReadAlphaFirst(data) {
        const c = Pal[data.name]
        compare(Math.round(c.a * 255), data.a)
        compare([Math.round(c.r * 255), Math.round(c.g * 255), Math.round(c.b * 255)], data.rgb)
    }
}
