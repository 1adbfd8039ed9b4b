pragma Singleton
import QtQuick

// The one scale of the interface: text sizes in pixels, shared dimensions, animation durations.
QtObject {
    // Steps of the type scale.
    readonly property int t10: 10
    readonly property int t12: 12
    readonly property int t13: 13
    readonly property int t15: 15
    readonly property int t18: 18
    readonly property int t21: 21
    readonly property int t26: 26
    readonly property int t38: 38
    readonly property int t46: 46
    readonly property int t56: 56

    // Named text sizes, each for one kind of text. Rail, place title and search read as one family.
    readonly property int rail: 17
    readonly property int tabs: 19
    readonly property int search: 16
    readonly property int npTitle: 32
    readonly property int abLetter: 30

    // Dimensions several places measure from.
    readonly property int railWidth: 208
    readonly property int tileBase: 176
    readonly property int tileNow: 216

    // Durations in milliseconds.
    readonly property int quick: 120
    readonly property int brisk: 140
    readonly property int gentle: 220

    // Other sizes mapped onto the steps. Below 13 a size goes up (small text is never made
    // smaller); from 13 up to the nearest step; 14 goes down to 13, as the body face runs wide.
    readonly property int t8: t10
    readonly property int t9: t10
    readonly property int t11: t12
    readonly property int t14: t13
    readonly property int t16: t15
    readonly property int t17: t18
    readonly property int t19: t18
    readonly property int t20: t21
    readonly property int t22: t21
    readonly property int t23: t21
    readonly property int t24: t26
    readonly property int t36: t38
    readonly property int t40: t38
}
