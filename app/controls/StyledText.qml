pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A text in one of the app's text styles (AppTextStyles): its font, colour and line height. The
// colour may still be set on its own.
Text {
    property var textStyle: AppTextStyles.bodyMedium

    font: textStyle.font
    color: textStyle.color
    lineHeight: textStyle.lineHeight
}
