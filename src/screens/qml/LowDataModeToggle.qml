import QtQuick

// The round low-data toggle: a gauge, empty while low data is on and full while it is off. The
// caller owns the setting; the button only shows it.
DictationRoundButton {
    property bool lowDataActive: false

    fill: lowDataActive ? "#FFE6EC" : "#EBF1FA"
    glyph: lowDataActive ? "gauge-empty" : "gauge-full"
    glyphColor: "black"
}
