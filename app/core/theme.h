/*
 * Serves fixed colours and font family names to QML as one singleton. Every property is CONSTANT,
 * so bindings read each value once and no change signals are needed. The getters are static, so
 * C++ can call them without an instance.
 */
#pragma once
// The dark theme's palette and font families, for QML.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor offblack READ offblack CONSTANT)
    Q_PROPERTY(QColor greyblack READ greyblack CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor hint READ hint CONSTANT)
    Q_PROPERTY(QString titleFamily READ titleFamily CONSTANT)
    Q_PROPERTY(QString flourishFamily READ flourishFamily CONSTANT)
public:
    using QObject::QObject;

    // fromRgba reads the value as ARGB, so the leading FF byte makes each of these colours fully
    // opaque.
    static QColor background() { return QColor::fromRgba(0xFF0B0D11); }
    static QColor primary() { return QColor::fromRgba(0xFF090B10); }
    static QColor offblack() { return QColor::fromRgba(0xFF141414); }
    static QColor greyblack() { return QColor::fromRgba(0xFF1A1A1A); }
    static QColor text() { return Qt::white; }
    static QColor hint() { return Qt::gray; }
    // These names must match the families inside the files loadFonts registers, or text falls back
    // to another font.
    static QString titleFamily() { return QStringLiteral("Space Grotesk"); }
    static QString flourishFamily() { return QStringLiteral("Monsieur La Doulaise"); }

    /// Registers the bundled fonts with the application; returns how many loaded.
    static int loadFonts();
};

} // namespace zelvora
