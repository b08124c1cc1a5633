#pragma once
// Where the memories' clothesline puts its frames and how its cord hangs, for a number of
// memories and a width.

#include <QList>
#include <QPointF>

namespace zelvora {

/// One quadratic piece of the cord: the control point and the end point.
struct ClotheslineCurve {
    QPointF control;
    QPointF end;
    bool operator==(const ClotheslineCurve &) const = default;
};

/// Where everything of the clothesline sits, in logical pixels.
struct ClotheslineLayout {
    static constexpr double kHeight = 246;
    static constexpr double kItemWidth = 154;
    static constexpr double kGap = 14;
    static constexpr double kStep = kItemWidth + kGap;
    static constexpr double kFrameHeight = 232;
    static constexpr double kCardHeight = 214;
    static constexpr double kCardTop = 20;
    static constexpr double kCordStripHeight = 52;
    static constexpr double kSlotCardAngle = -0.022;
    static constexpr double kSlotClipAngle = 0.0154;

    double contentWidth = 0;
    /// The centres of the upload slot (first) and of each memory's frame.
    QList<double> itemCentres;
    /// The points the cord passes through: the item centres, extended to the right.
    QList<double> clipPoints;
    QPointF cordStart;
    QList<ClotheslineCurve> cordCurves;

    /// The layout for `memoryCount` memories in `availableWidth`.
    static ClotheslineLayout compute(int memoryCount, double availableWidth);
    /// The card's turn of memory `index` (radians); its clip turns by −0.7 times that.
    static double frameAngle(int index);
    /// The height of a frame's text block.
    static double textBlockHeight(bool hasCaption) { return hasCaption ? 56 : 44; }
};

} // namespace zelvora
