#pragma once
// The app's text styles and the translucent chrome used for borders and panels on the dark
// background, for C++ and QML.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// A font with the parts of a text style a QFont does not carry: colour and line height.
class TextStyle {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(QFont font MEMBER font)
    Q_PROPERTY(QColor color MEMBER color)
    /// A multiple of the font size (QML Text.lineHeightMode ProportionalHeight).
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight)
public:
    QFont font;
    QColor color = Qt::white;
    qreal lineHeight = 1.0;
    bool operator==(const TextStyle &) const = default;
};

class AppTextStyles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zelvora::TextStyle displayLarge READ displayLarge CONSTANT)
    Q_PROPERTY(zelvora::TextStyle displayMedium READ displayMedium CONSTANT)
    Q_PROPERTY(zelvora::TextStyle headlineLarge READ headlineLarge CONSTANT)
    Q_PROPERTY(zelvora::TextStyle titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(zelvora::TextStyle titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(zelvora::TextStyle titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(zelvora::TextStyle bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(zelvora::TextStyle bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(zelvora::TextStyle bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(zelvora::TextStyle labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(zelvora::TextStyle labelMedium READ labelMedium CONSTANT)
public:
    using QObject::QObject;

    /// The platform's default family at `size` pixels, white and regular unless given, line
    /// height 1.2. `weight` is on the CSS scale (100–900).
    Q_INVOKABLE static zelvora::TextStyle body(qreal size, QColor color = Qt::white, int weight = 400);
    /// Space Grotesk, bold, white.
    Q_INVOKABLE static zelvora::TextStyle title(qreal size, qreal height);
    /// Monsieur La Doulaise with line height 0.9 and letter spacing 0.2.
    Q_INVOKABLE static zelvora::TextStyle flourish(QColor color, qreal size);

    static TextStyle displayLarge() { return body(50, Qt::white, 900); }
    static TextStyle displayMedium() { return title(24, 1.05); }
    static TextStyle headlineLarge() { return title(40, 0.95); }
    static TextStyle titleLarge() { return title(28, 1.0); }
    static TextStyle titleMedium() { return title(18, 1.05); }
    static TextStyle titleSmall() { return title(16, 1.1); }
    static TextStyle bodyLarge() { return body(16, Qt::white, 700); }
    static TextStyle bodyMedium() { return body(14); }
    static TextStyle bodySmall() { return body(10, QColor::fromRgbF(1, 1, 1, 0.75)); }
    static TextStyle labelLarge() { return body(16, Qt::white, 600); }
    static TextStyle labelMedium() { return body(14, Qt::white, 600); }
};

/// A border line: its colour and width in logical pixels.
class BorderSide {
    Q_GADGET
    QML_VALUE_TYPE(borderSide)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(qreal width MEMBER width)
public:
    QColor color;
    qreal width = 1;
    bool operator==(const BorderSide &) const = default;
};

class AppChrome : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    /// White at `alpha` opacity.
    Q_INVOKABLE static QColor borderColor(qreal alpha = 0.08);
    Q_INVOKABLE static zelvora::BorderSide border(qreal alpha = 0.08);
    /// White at `alpha` opacity, a panel fill.
    Q_INVOKABLE static QColor surface(qreal alpha = 0.05);
};

} // namespace zelvora
