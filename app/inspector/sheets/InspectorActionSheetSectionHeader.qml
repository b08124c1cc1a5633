pragma ComponentBehavior: Bound
import QtQuick
import Zelvora

// A heading inside an action sheet: the title over a dimmed subtitle.
Column {
    id: header

    property string title
    property string subtitle

    spacing: 2

    StyledText {
        width: header.width
        textStyle: AppTextStyles.titleMedium
        text: header.title
        wrapMode: Text.Wrap
    }

    StyledText {
        width: header.width
        visible: text !== ""
        textStyle: AppTextStyles.bodyMedium
        color: Qt.rgba(1, 1, 1, 0.68)
        text: header.subtitle
        wrapMode: Text.Wrap
    }
}
