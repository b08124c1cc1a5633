#pragma once
// The decisions behind a person's picture: picture, moving colour gradient or person icon, the
// gradient's colours derived from a stable seed, and the sizes the view draws with.

#include <QColor>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// The four colours of a person's moving gradient, darkest first.
class GradientPalette {
    Q_GADGET
    QML_VALUE_TYPE(gradientPalette)
    Q_PROPERTY(QColor color0 MEMBER color0)
    Q_PROPERTY(QColor color1 MEMBER color1)
    Q_PROPERTY(QColor color2 MEMBER color2)
    Q_PROPERTY(QColor color3 MEMBER color3)
public:
    QColor color0;
    QColor color1;
    QColor color2;
    QColor color3;
    bool operator==(const GradientPalette &) const = default;
};

/// State of the ProfileDisplay view. The same seed (a user's uid) always gives the same colours.
class ProfileDisplayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString imageUrl READ imageUrl WRITE setImageUrl NOTIFY changed)
    Q_PROPERTY(QString seed READ seed WRITE setSeed NOTIFY changed)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(bool rounded READ rounded WRITE setRounded NOTIFY changed)
    Q_PROPERTY(
        bool meshGradientFallback READ meshGradientFallback WRITE setMeshGradientFallback NOTIFY changed)
    Q_PROPERTY(bool showsPicture READ showsPicture NOTIFY changed)
    Q_PROPERTY(bool showsMeshGradient READ showsMeshGradient NOTIFY changed)
    Q_PROPERTY(bool showsIcon READ showsIcon NOTIFY changed)
    /// The four gradient colours, darkest first.
    Q_PROPERTY(zelvora::GradientPalette palette READ palette NOTIFY changed)
    Q_PROPERTY(qreal iconSize READ iconSize NOTIFY changed)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius NOTIFY changed)
    // The gradient effect's tuning values.
    Q_PROPERTY(qreal gradientFrequency MEMBER kFrequency CONSTANT)
    Q_PROPERTY(qreal gradientAmplitude MEMBER kAmplitude CONSTANT)
    Q_PROPERTY(qreal gradientSpeed MEMBER kSpeed CONSTANT)
    Q_PROPERTY(qreal gradientGrain MEMBER kGrain CONSTANT)
public:
    enum class Content { picture, meshGradient, icon };

    using QObject::QObject;

    QString imageUrl() const { return m_imageUrl; }
    void setImageUrl(const QString &value);
    QString seed() const { return m_seed; }
    void setSeed(const QString &value);
    qreal size() const { return m_size; }
    void setSize(qreal value);
    bool rounded() const { return m_rounded; }
    void setRounded(bool value);
    bool meshGradientFallback() const { return m_meshGradientFallback; }
    void setMeshGradientFallback(bool value);

    Content content() const;
    bool showsPicture() const { return content() == Content::picture; }
    bool showsMeshGradient() const { return content() == Content::meshGradient; }
    bool showsIcon() const { return content() == Content::icon; }
    /// The person icon: 10 pixels smaller than the square.
    qreal iconSize() const { return qMax<qreal>(0, m_size - 10); }
    /// 10 when rounded, else square corners.
    qreal cornerRadius() const { return m_rounded ? 10 : 0; }

    /// The seed colours, indexed by the seed's hash modulo 7.
    static const QList<QColor> &seedColors();
    /// 32-bit FNV-1a over the seed's UTF-16 code units (each unit XORed whole).
    static quint32 seedHash(const QString &seed);
    /// The gradient colours of the current seed.
    GradientPalette palette() const;

signals:
    void changed();

private:
    friend struct ProfileDisplayProbe;

    /// The seed colour of `seed`.
    static QColor _stableSeedHash(const QString &seed);
    /// Four colours with the seed colour's hue and saturation and the lightness 0.26, 0.38,
    /// 0.50, 0.62; an empty seed counts as "zelvora-profile-default".
    static QList<QColor> _monochromaticPaletteFromSeed(const QString &seed);

    static constexpr qreal kFrequency = 5;
    static constexpr qreal kAmplitude = 30;
    static constexpr qreal kSpeed = 2;
    static constexpr qreal kGrain = 0;

    QString m_imageUrl;
    QString m_seed;
    qreal m_size = 0;
    bool m_rounded = false;
    bool m_meshGradientFallback = false;
};

} // namespace zelvora
