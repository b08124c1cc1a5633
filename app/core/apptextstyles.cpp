/*
 * Builds text styles from a base font, a pixel size and a weight, plus translucent white colours
 * for chrome. Surface and border colours both go through borderColor, which clamps alpha to 0..1.
 */
#include "core/apptextstyles.h"

#include "core/theme.h"

#include <QFontDatabase>

namespace zelvora {

namespace {
// The size is rounded and raised to at least 1, and the weight is clamped to 1..1000. For example,
// 0.4 gives 1 px and 1200 gives weight 1000.
QFont sized(QFont font, qreal size, int weight) {
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(QFont::Weight(qBound(1, weight, 1000)));
    return font;
}
} // namespace

TextStyle AppTextStyles::body(qreal size, QColor color, int weight) {
    return {sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), size, weight), color, 1.2};
}

TextStyle AppTextStyles::title(qreal size, qreal height) {
    return {sized(QFont(Theme::titleFamily()), size, 700), Qt::white, height};
}

TextStyle AppTextStyles::flourish(QColor color, qreal size) {
    QFont font = sized(QFont(Theme::flourishFamily()), size, 400);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return {font, color, 0.9};
}

QColor AppChrome::borderColor(qreal alpha) {
    return QColor::fromRgbF(1, 1, 1, float(qBound(0.0, alpha, 1.0)));
}

BorderSide AppChrome::border(qreal alpha) {
    return {borderColor(alpha), 1};
}

QColor AppChrome::surface(qreal alpha) {
    return borderColor(alpha);
}

} // namespace zelvora
