#pragma once
// The running clock of the inspector: time elapsed since a moment as h:mm:ss.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class LiveTimeFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    /// Hours, minutes of the hour and seconds of the minute, each truncated toward zero and
    /// padded to two digits: 3,723,900 ms gives "01:02:03". Hours are not capped; a negative span
    /// keeps the sign on every part (-90 s gives "00:-1:-30").
    Q_INVOKABLE static QString formatElapsed(qint64 ms);
};

} // namespace zelvora
