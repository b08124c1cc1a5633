// The masks, blurs and gradients of the app's own shaders, drawn in a real window and read back
// pixel by pixel: each probe names a point of the scene and the range its colour must fall in.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Links the statically built plugin so that "import Zelvora" in the scene resolves.
Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

namespace {

// Every item sits on black. White shapes make the masks' coverage readable as brightness.
constexpr const char *kScene = R"QML(
import QtQuick
import Zelvora

Rectangle {
    width: 340
    height: 230
    color: "black"

    // A white square cut to corners of 30 pixels.
    Rectangle {
        x: 0; y: 0; width: 100; height: 100
        color: "white"
        layer.enabled: true
        layer.effect: ShapeMask { radius: 30 }
    }
    // A white bar fading in over its left half and out over its last fifth.
    Rectangle {
        x: 110; y: 0; width: 100; height: 20
        color: "white"
        layer.enabled: true
        layer.effect: ShapeMask { fadeIn: 0.5; fadeOut: 0.2 }
    }
    // White on the left half, black on the right, blurred across the edge.
    Row {
        x: 0; y: 110; width: 100; height: 100
        layer.enabled: true
        layer.smooth: true
        layer.effect: BlurEffect { deviation: 6 }
        Rectangle { width: 50; height: 100; color: "white" }
        Rectangle { width: 50; height: 100; color: "black" }
    }
    // Red at the left to blue at the right.
    GradientFill {
        x: 110; y: 30; width: 100; height: 20
        start: Qt.point(0, 0)
        end: Qt.point(100, 0)
        stops: [{ position: 0, color: "red" }, { position: 1, color: "blue" }]
    }
    // White in the middle to transparent at 50 pixels out, in a 100 square with round corners.
    GradientFill {
        x: 220; y: 0; width: 100; height: 100
        radial: true
        horizontalRadius: 50
        verticalRadius: 50
        stops: [{ position: 0, color: "white" }, { position: 1, color: "transparent" }]
    }
    // Three stops: green at a quarter, held to three quarters, then white.
    GradientFill {
        x: 110; y: 60; width: 100; height: 20
        start: Qt.point(0, 0)
        end: Qt.point(100, 0)
        stops: [{ position: 0, color: "black" }, { position: 0.25, color: "lime" },
                { position: 0.75, color: "lime" }, { position: 1, color: "white" }]
        radius: 10
    }
}
)QML";

} // namespace

/// An inclusive range of one colour channel.
struct Range {
    // Both bounds are inclusive, on the 0 to 255 scale of QColor's integer channels.
    int low;
    int high;
};
// Registering the type lets QTest::addColumn<Range> and QFETCH carry it through the data table.
Q_DECLARE_METATYPE(Range)

class TestEffects : public QObject {
    Q_OBJECT

private slots:
    // Builds, shows and grabs the scene once. Every probe row then reads the same captured frame.
    void initTestCase() {
        m_view.setResizeMode(QQuickView::SizeRootObjectToView);
        m_view.setColor(Qt::black);
        // The scene is loaded from in-memory data, so this path has to be given by hand for the
        // Zelvora import to be found.
        m_view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_view.engine());
        component.setData(kScene, QUrl(QStringLiteral("qrc:/tst_effects/Scene.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // SizeRootObjectToView, set above, makes the 340 by 230 resize below also size the root
        // Rectangle.
        m_view.setContent(QUrl(), &component, component.create());
        QVERIFY(m_view.rootObject());
        m_view.resize(340, 230);
        m_view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_view));
        // A software-rendered window would still pass every check above. This check turns that
        // case into a clear failure instead of a row of wrong colours.
        QVERIFY2(m_view.rendererInterface()->graphicsApi() != QSGRendererInterface::Software,
                 "needs a graphics pipeline; Qt Quick's software renderer draws no shader effects");
        // Layers and effects settle over a few frames.
        QTest::qWait(300);
        // grabWindow returns device pixels. Scaling back to 340 by 230 keeps probe points in scene
        // coordinates; at a device pixel ratio of 2, the 680 by 460 grab maps (50, 50) back to the
        // square's middle.
        m_frame = m_view.grabWindow();
        QVERIFY(!m_frame.isNull());
        m_frame = m_frame.scaled(340, 230).convertToFormat(QImage::Format_RGB32);
    }

    void probes_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<Range>("red");
        QTest::addColumn<Range>("green");
        QTest::addColumn<Range>("blue");
        // Dark and bright allow about 30 levels of drift from pure black and white. Middle is
        // deliberately wide, because only rough halfway coverage is checked.
        const Range dark{0, 30}, bright{225, 255}, middle{70, 190};
        // (3, 3) is about 38 pixels from the corner arc's centre at (30, 30), past its 30-pixel
        // radius. (96, 96) is about 37 pixels from (70, 70), so it lies outside as well.
        QTest::newRow("rounded: corner outside the arc") << QPoint(3, 3) << dark << dark << dark;
        QTest::newRow("rounded: middle") << QPoint(50, 50) << bright << bright << bright;
        QTest::newRow("rounded: straight edge") << QPoint(50, 1) << bright << bright << bright;
        QTest::newRow("rounded: opposite corner") << QPoint(96, 96) << dark << dark << dark;
        QTest::newRow("fade: left edge") << QPoint(111, 10) << dark << dark << dark;
        // The bar starts at x 110. At x 135 it is a quarter of its width in, which is halfway
        // through the fade-in covering the first half. At x 170 it is 0.6 in, past the fade-in. At
        // x 208 it is 0.98 in, deep in the last fifth's fade-out.
        QTest::newRow("fade: a quarter in") << QPoint(135, 10) << middle << middle << middle;
        QTest::newRow("fade: past the fade-in") << QPoint(170, 10) << bright << bright << bright;
        QTest::newRow("fade: right edge") << QPoint(208, 10) << dark << dark << dark;
        QTest::newRow("blur: far into white") << QPoint(5, 160) << bright << bright << bright;
        QTest::newRow("blur: on the edge") << QPoint(50, 160) << middle << middle << middle;
        // The white-to-black edge is at x 50. Five pixels short of it, within the blur's deviation
        // of 6, some black already bleeds in, so the pixel sits just under white.
        QTest::newRow("blur: just before the edge")
            << QPoint(45, 160) << Range{150, 245} << Range{150, 245} << Range{150, 245};
        QTest::newRow("blur: far into black") << QPoint(95, 160) << dark << dark << dark;
        QTest::newRow("linear: start") << QPoint(111, 40) << bright << dark << dark;
        // At x 160 the gradient is halfway from red to blue, so both of those channels sit
        // mid-range while green stays dark.
        QTest::newRow("linear: middle") << QPoint(160, 40) << middle << dark << middle;
        QTest::newRow("linear: end") << QPoint(208, 40) << dark << dark << bright;
        QTest::newRow("radial: centre") << QPoint(270, 50) << bright << bright << bright;
        // (295, 50) is 25 pixels from the centre probe at (270, 50), half of the 50-pixel radius.
        // At (270, 3), 47 pixels out, the white has almost faded to transparent, so the black
        // behind shows through.
        QTest::newRow("radial: halfway out") << QPoint(295, 50) << middle << middle << middle;
        QTest::newRow("radial: beyond the radius") << QPoint(270, 3) << dark << dark << dark;
        // At x 112 the gradient is 0.02 along, still near black. At x 160 it is 0.5, inside the
        // held lime span. At x 207 it is 0.97, about 88% of the way from lime to white, so red and
        // blue only reach the low 200s.
        QTest::newRow("stops: first") << QPoint(112, 70) << dark << dark << dark;
        QTest::newRow("stops: held") << QPoint(160, 70) << dark << bright << dark;
        QTest::newRow("stops: last") << QPoint(207, 70) << Range{200, 255} << bright << Range{200, 255};
        // (111, 61) is a pixel in from the bar's top-left corner, about 13 pixels from the centre
        // of the 10-pixel corner arc, so it falls outside and stays black.
        QTest::newRow("stops: cut corner") << QPoint(111, 61) << dark << dark << dark;
    }

    void probes() {
        QFETCH(QPoint, at);
        QFETCH(Range, red);
        QFETCH(Range, green);
        QFETCH(Range, blue);
        // Reads a single pixel of the frame grabbed in initTestCase. The failure message prints
        // the colour actually found and the point it was read at.
        const QColor c = m_frame.pixelColor(at);
        const auto within = [](int v, Range r) { return v >= r.low && v <= r.high; };
        QVERIFY2(within(c.red(), red) && within(c.green(), green) && within(c.blue(), blue),
                 qPrintable(QStringLiteral("(%1, %2, %3) at (%4, %5)")
                                .arg(c.red())
                                .arg(c.green())
                                .arg(c.blue())
                                .arg(at.x())
                                .arg(at.y())));
    }

private:
    QQuickView m_view;
    QImage m_frame;
};

QTEST_MAIN(TestEffects)
#include "tst_effects.moc"
