// What a group's picture text means, what a background shows for it, and how the page
// background follows the scroll.

#include "controls/parallaxgradient.h"
#include "media/backgroundvideocontrollermanager.h"
#include "media/mediaurl.h"

#include <QtTest>

using namespace zelvora;
using Source = BackgroundVideoControllerManager::Source;

class TstMediaRules : public QObject {
    Q_OBJECT
private slots:
    void isVideoUrl_data();
    void isVideoUrl();
    void normalizeGroupPictureMedia_data();
    void normalizeGroupPictureMedia();
    void chooseSource_data();
    void chooseSource();
    void scrollState();
    void onlyWebAndBundledMediaLoads_data();
    void onlyWebAndBundledMediaLoads();
};

// The rows fix the rules. Only the extension of the path's last segment counts, compared without
// case, after trimming and percent-decoding. Query, fragment and folders are ignored.
void TstMediaRules::isVideoUrl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("video");
    QTest::newRow("upper-case extension, query and fragment")
        << "https://cdn.example/groups/7/video.MP4?alt=media&token=a.b#t=3" << true;
    QTest::newRow("surrounding spaces, every extension kind") << "  https://x/a/clip.MoV  " << true;
    QTest::newRow("m4v") << "https://x/a.m4v" << true;
    QTest::newRow("webm") << "https://x/a.webm" << true;
    QTest::newRow("stream playlist") << "https://x/live/index.m3u8?x=1" << true;
    // %2F and %2E decode to "/" and ".", so the last segment is "clip.mp4".
    QTest::newRow("percent-encoded dot") << "https://x/o/uploads%2Fclip%2Emp4?alt=media" << true;
    QTest::newRow("image") << "https://x/photo.jpg" << false;
    QTest::newRow("mp4 as a last segment without a dot") << "https://x/videos/mp4" << false;
    QTest::newRow("video extension only in the query") << "https://x/photo.png?f=clip.mp4" << false;
    QTest::newRow("video extension only in the fragment") << "https://x/photo.png#clip.mp4" << false;
    QTest::newRow("video folder, image file") << "https://x/a.mp4/photo.png" << false;
    // The extension must match whole: "mp4x" and "mp4." both fail.
    QTest::newRow("longer extension") << "https://x/a.mp4x" << false;
    QTest::newRow("dot at the very end") << "https://x/a.mp4." << false;
    // A decoded line break after the extension is not the end of the text.
    QTest::newRow("encoded line break after the extension") << "https://x/clip%2Emp4%0A" << false;
    // When decoding fails the path is checked as written, and its end "%ZZ" or "%C3" is no
    // extension.
    QTest::newRow("invalid escape: not decoded") << "https://x/clip%2Emp4%ZZ" << false;
    QTest::newRow("invalid UTF-8: not decoded") << "https://x/clip%2Emp4%C3" << false;
    QTest::newRow("blank") << "   " << false;
    QTest::newRow("empty") << "" << false;
}

// Each row's text goes to isVideoUrl unchanged, surrounding spaces included.
void TstMediaRules::isVideoUrl() {
    QFETCH(QString, text);
    QFETCH(bool, video);
    QCOMPARE(MediaUrl::isVideoUrl(text), video);
}

// Normalizing trims whitespace. Blank text, and the app's own fallback clip matched without case,
// both become none. A path that merely starts like the clip's path is kept.
void TstMediaRules::normalizeGroupPictureMedia_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized"); // null for none
    QTest::newRow("trimmed") << " \thttps://x/a.png \n"
                             << "https://x/a.png";
    QTest::newRow("blank") << "  " << QString();
    QTest::newRow("the fallback clip, capitals and spaces") << "  ASSETS/Fort.MP4 " << QString();
    QTest::newRow("a path that only starts like the clip") << "assets/fort.mp4.png"
                                                           << "assets/fort.mp4.png";
}

void TstMediaRules::normalizeGroupPictureMedia() {
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    const std::optional<QString> expected = normalized.isNull() ? std::nullopt : std::optional(normalized);
    QCOMPARE(MediaUrl::normalizeGroupPictureMedia(text), expected);
    // Absent text stays absent and is never a video, whatever the row.
    QCOMPARE(MediaUrl::normalizeGroupPictureMedia(std::nullopt), std::nullopt);
    QVERIFY(!MediaUrl::isVideoUrl(std::nullopt));
}

// The rows give the order of the rules. A picture wins whatever the players. A video shows once
// its player can render; while it loads, the fallback shows only when allowed and ready. No media
// shows the fallback once ready. Anything else leaves the base colour (None).
void TstMediaRules::chooseSource_data() {
    QTest::addColumn<QString>("media"); // null for none
    QTest::addColumn<bool>("canRenderMedia");
    QTest::addColumn<bool>("canRenderFallback");
    QTest::addColumn<bool>("allowFallbackWhileLoading");
    QTest::addColumn<Source>("source");
    const QString video = QStringLiteral("https://x/v.mp4");
    const QString image = QStringLiteral("https://x/p.jpg");
    QTest::newRow("image, whatever the players") << image << true << true << true << Source::Image;
    QTest::newRow("video ready") << video << true << true << false << Source::MediaVideo;
    QTest::newRow("video loading: base colour") << video << false << true << false << Source::None;
    QTest::newRow("video loading, fallback allowed")
        << video << false << true << true << Source::FallbackVideo;
    QTest::newRow("video loading, fallback not ready") << video << false << false << true << Source::None;
    QTest::newRow("no media: fallback") << QString() << false << true << false << Source::FallbackVideo;
    QTest::newRow("no media, fallback not ready") << QString() << false << false << false << Source::None;
}

void TstMediaRules::chooseSource() {
    QFETCH(QString, media);
    QFETCH(bool, canRenderMedia);
    QFETCH(bool, canRenderFallback);
    QFETCH(bool, allowFallbackWhileLoading);
    QFETCH(Source, source);
    const std::optional<QString> normalized = media.isNull() ? std::nullopt : std::optional(media);
    QCOMPARE(BackgroundVideoControllerManager::chooseSource(normalized, canRenderMedia, canRenderFallback,
                                                            allowFallbackWhileLoading),
             source);
}

void TstMediaRules::scrollState() {
    using S = ParallaxGradientState::ScrollState;
    const struct {
        qreal offset;
        S expected;
    } cases[] = {
        {0, {0.25, 0}},       {100, {0.25, 30}},   {125, {0.25, 37.5}}, {250, {0.5, 75}},
        {425, {0.85, 127.5}}, {1000, {0.85, 300}}, {-40, {0.25, -12}},
    };
    for (const auto &c : cases) {
        const S state = ParallaxGradientState::scrollStateFor(c.offset);
        // qFuzzyCompare fails on values near zero, so parallax is compared as 1 + value; the
        // zero-offset row needs that.
        QVERIFY2(qFuzzyCompare(state.overlayOpacity, c.expected.overlayOpacity) &&
                     qFuzzyCompare(1 + state.parallax, 1 + c.expected.parallax),
                 qPrintable(QStringLiteral("offset %1").arg(c.offset)));
    }

    // The view's state re-applies it on every scroll change and shifts by half the parallax.
    ParallaxGradientState gradient;
    QCOMPARE(gradient.overlayOpacity(), 0.25);
    QSignalSpy scrolled(&gradient, &ParallaxGradientState::scrollChanged);
    // 300 gives opacity 0.25 + 0.002 × 175 = 0.6 and parallax 90, of which the shift is half, 45.
    gradient.setScrollOffset(300);
    QCOMPARE(scrolled.size(), 1);
    QCOMPARE(gradient.overlayOpacity(), 0.6);
    QCOMPARE(gradient.backgroundShift(), 45.0);
}

// A member sets the group's picture text: it must not reach the disk or the network share of
// whoever looks at the group.
void TstMediaRules::onlyWebAndBundledMediaLoads_data() {
    // Only http and https with a host, and qrc without one, load. File URLs, bare paths, other
    // schemes and empty text do not.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loadable");
    QTest::newRow("https") << "https://cdn.example.com/a.mp4" << true;
    // The scheme is matched without case.
    QTest::newRow("http, upper-case scheme") << "HTTP://127.0.0.1:8080/a.png" << true;
    QTest::newRow("bundled asset") << "qrc:/qt/qml/Zelvora/assets/fort.mp4" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("network file") << "file://fileserver/share/a.mp4" << false;
    QTest::newRow("bare path") << "/home/me/a.mp4" << false;
    // An http address needs a host even though its scheme is allowed.
    QTest::newRow("http without host") << "http:///a.mp4" << false;
    // A qrc address with a host is refused, so only the bundle's own paths pass.
    QTest::newRow("qrc with host") << "qrc://host/a.mp4" << false;
    QTest::newRow("other scheme") << "ftp://example.com/a.mp4" << false;
    QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
    QTest::newRow("empty") << "" << false;
}

void TstMediaRules::onlyWebAndBundledMediaLoads() {
    QFETCH(QString, url);
    QFETCH(bool, loadable);
    // The text goes through QUrl first; a bare path parses as a URL with no scheme.
    QCOMPARE(MediaUrl::isLoadable(QUrl(url)), loadable);
}

QTEST_GUILESS_MAIN(TstMediaRules)
#include "tst_media_rules.moc"
