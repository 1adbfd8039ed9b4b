import QtQuick
import QtTest
import QuenletUi

// The scale against its table: steps, named sizes, dimensions, durations and the aliases' rule.
TestCase {
    name: "Sizes"

    readonly property var table: [
        ["t10", 10], ["t12", 12], ["t13", 13], ["t15", 15], ["t18", 18],
        ["t21", 21], ["t26", 26], ["t38", 38], ["t46", 46], ["t56", 56],
        ["rail", 17], ["tabs", 19], ["search", 16], ["npTitle", 32], ["abLetter", 30],
        ["railWidth", 208], ["tileBase", 176], ["tileNow", 216],
        ["quick", 120], ["brisk", 140], ["gentle", 220],
        // Below 13 up to the next step; from 13 up to the nearest; 14 down to 13.
        ["t8", 10], ["t9", 10], ["t11", 12], ["t14", 13], ["t16", 15], ["t17", 18], ["t19", 18],
        ["t20", 21], ["t22", 21], ["t23", 21], ["t24", 26], ["t36", 38], ["t40", 38]
    ]

    function test_values_data() {
        return table.map(row => ({ tag: row[0], name: row[0], value: row[1] }))
    }
    function test_values(data) {
        compare(Sz[data.name], data.value)
        verify(Number.isInteger(Sz[data.name]))
    }

    function test_nothingBeyondTheTable() {
        const known = {}
        for (const row of table)
            known[row[0]] = true
        const extra = []
        for (const key in Sz) {
            if (typeof Sz[key] === "number" && !known[key])
                extra.push(key)
        }
        compare(extra, [])
        compare(table.length, 34)
    }

    function test_tileScale() {
        fuzzyCompare(Sz.tileNow / Sz.tileBase, 1.2272727, 1e-6)
    }

    // No alias makes text smaller than the smallest step.
    function test_smallestStep() {
        for (const row of table) {
            if (row[0].startsWith("t"))
                verify(Sz[row[0]] >= 10, row[0])
        }
    }
}
