/*
 * Computes the clothesline geometry from a memory count and an available width. Item centres are
 * spaced kStep apart, and clip points continue that spacing towards the right edge. The cord is a
 * chain of quadratic curves through the clip points, sagging slightly more and less on alternate
 * spans.
 */
#include "memories/clotheslinelayout.h"

#include <algorithm>
#include <cmath>

namespace zelvora {

ClotheslineLayout ClotheslineLayout::compute(int memoryCount, double availableWidth) {
    ClotheslineLayout layout;
    const int n = std::max(0, memoryCount);
    // Always leaves room for every item plus a trailing margin. With 2 memories this is 168·2 +
    // 154 + 320 = 810, so a narrower view scrolls.
    layout.contentWidth = std::max(availableWidth, kStep * n + kItemWidth + 320);
    // Gives n + 1 centres, with index 0 for the upload slot; with n = 0 there is one centre, at
    // 77.
    for (int k = 0; k <= n; ++k)
        layout.itemCentres.append(kItemWidth / 2 + kStep * k);
    layout.clipPoints = layout.itemCentres;
    while (layout.clipPoints.constLast() + kStep < layout.contentWidth)
        layout.clipPoints.append(layout.clipPoints.constLast() + kStep);

    const QList<double> &x = layout.clipPoints;
    layout.cordStart = QPointF(-8, 24.55);
    layout.cordCurves.append({QPointF(x.constFirst() / 2, 30.66), QPointF(x.constFirst(), 20)});
    for (qsizetype i = 0; i + 1 < x.size(); ++i) {
        const bool even = i % 2 == 0;
        // Sag scales with the span, clamped to 0.35–1.2. Here every span is kStep, so s = 1 and
        // the control point sits at y 34.5 on even spans and 32.2 on odd ones.
        const double s = std::clamp((x[i + 1] - x[i]) / kStep, 0.35, 1.2);
        layout.cordCurves.append({QPointF((x[i] + x[i + 1]) / 2, 20 + 13 * s + (even ? 1.5 : -0.8)),
                                  QPointF(x[i + 1], even ? 20.8 : 19.4)});
    }
    layout.cordCurves.append(
        {QPointF((x.constLast() + layout.contentWidth) / 2, 30.14), QPointF(layout.contentWidth + 8, 23.9)});
    return layout;
}

double ClotheslineLayout::frameAngle(int index) {
    static const double angles[] = {0.022, -0.018, 0.014, -0.026, 0.018};
    // The double modulo keeps negative indices in range: -1 gives ((-1 % 5) + 5) % 5 = 4.
    return angles[((index % 5) + 5) % 5];
}

} // namespace zelvora
