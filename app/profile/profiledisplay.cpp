/*
 * Holds the inputs of a profile picture view and derives what to draw: the picture when an image
 * URL is set, otherwise a gradient or an icon, with the gradient's colours chosen from a fixed
 * list by hashing the seed.
 */
#include "profile/profiledisplay.h"

namespace zelvora {

namespace {
// Returns true only when the value actually changed, so each setter emits changed() only for real
// changes.
template <class T> bool assign(T &field, const T &value) {
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void ProfileDisplayState::setImageUrl(const QString &value) {
    if (assign(m_imageUrl, value))
        emit changed();
}

void ProfileDisplayState::setSeed(const QString &value) {
    if (assign(m_seed, value))
        emit changed();
}

void ProfileDisplayState::setSize(qreal value) {
    if (assign(m_size, value))
        emit changed();
}

void ProfileDisplayState::setRounded(bool value) {
    if (assign(m_rounded, value))
        emit changed();
}

void ProfileDisplayState::setMeshGradientFallback(bool value) {
    if (assign(m_meshGradientFallback, value))
        emit changed();
}

// The image URL wins: a non-empty one shows the picture whatever the fallback flag says.
ProfileDisplayState::Content ProfileDisplayState::content() const {
    if (!m_imageUrl.isEmpty())
        return Content::picture;
    return m_meshGradientFallback ? Content::meshGradient : Content::icon;
}

const QList<QColor> &ProfileDisplayState::seedColors() {
    static const QList<QColor> colors{QColor::fromRgba(0xFF2563EB), QColor::fromRgba(0xFF059669),
                                      QColor::fromRgba(0xFFD97706), QColor::fromRgba(0xFFEA580C),
                                      QColor::fromRgba(0xFFDC2626), QColor::fromRgba(0xFF9333EA),
                                      QColor::fromRgba(0xFFDB2777)};
    return colors;
}

quint32 ProfileDisplayState::seedHash(const QString &seed) {
    quint32 hash = 0x811C9DC5u;
    for (const QChar unit : seed) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

QColor ProfileDisplayState::_stableSeedHash(const QString &seed) {
    // The hash modulo the list size (7) picks the colour, so equal seeds always land on the same
    // entry.
    return seedColors().at(int(seedHash(seed) % quint32(seedColors().size())));
}

QList<QColor> ProfileDisplayState::_monochromaticPaletteFromSeed(const QString &seed) {
    // Only the seed colour's hue and saturation are kept; the four lightness steps give four
    // shades of one hue, darkest first.
    const QString effective = seed.isEmpty() ? QStringLiteral("zelvora-profile-default") : seed;
    const QColor base = _stableSeedHash(effective).toHsl();
    QList<QColor> palette;
    for (const float lightness : {0.26f, 0.38f, 0.50f, 0.62f})
        palette.append(QColor::fromHslF(base.hslHueF(), base.hslSaturationF(), lightness).toRgb());
    return palette;
}

GradientPalette ProfileDisplayState::palette() const {
    const QList<QColor> colors = _monochromaticPaletteFromSeed(m_seed);
    return {colors.value(0), colors.value(1), colors.value(2), colors.value(3)};
}

} // namespace zelvora
