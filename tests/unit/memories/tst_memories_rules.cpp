// Tables for the memories section and the picture tools: where the clothesline puts its clips and
// its cord, who may delete a memory, how a memory is named, the names and content types of
// uploads, and the crop's region and output (rendered to a real JPEG and read back).

#include "endpoints.h"
#include "media/imagecrop.h"
#include "media/imageselector.h"
#include "memories/groupinspectormemoriessection.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora;

namespace zelvora {
/// The upload naming rules of ImageSelector.
class ImageSelectorProbe {
public:
    // Each method only forwards to the ImageSelector member of the same name with a leading
    // underscore, so the tests can call those helpers directly.
    static QString fileExtension(const QString &path, UploadMediaType type) {
        return ImageSelector::_fileExtension(path, type);
    }
    static QString contentTypeForExtension(const QString &extension, UploadMediaType type) {
        return ImageSelector::_contentTypeForExtension(extension, type);
    }
    static QString objectPath(qint64 microsecondsSinceEpoch, const QString &extension) {
        return ImageSelector::_objectPath(microsecondsSinceEpoch, extension);
    }
};
} // namespace zelvora

namespace {

// Builds a member with a nickname in the group and a full name on the user: the two names
// uploaderName chooses between.
GroupUser member(qint64 id, std::optional<QString> groupName, std::optional<QString> fullName) {
    GroupUser m;
    m.id = id;
    m.groupName = std::move(groupName);
    User u;
    u.fullName = std::move(fullName);
    m.user = u;
    return m;
}

// Every memory gets id 9 and one fixed address. The uploader object is set only when given, so a
// memory can carry an uploader id without one.
GroupMemory memory(std::optional<qint64> uploadedById, std::optional<GroupUser> uploadedBy = {}) {
    GroupMemory m;
    m.id = 9;
    m.uploadedById = uploadedById;
    if (uploadedBy)
        m.uploadedBy = *uploadedBy;
    m.mediaUrl = QStringLiteral("http://h/v0/b/b/o/uploads%2F1.png?alt=media&token=t");
    return m;
}

} // namespace

class TestMemoriesRules : public QObject {
    Q_OBJECT

private slots:
    // Worked example: one memory on 400 needs 168 + 474 = 642, wider than the screen, so the
    // content is 642 wide. Clip points fall at 77, 245, 413 and 581, since 749 is past 642. On
    // 1280 the content takes the full width, and points run to 77 + 168 × 7 = 1253.
    void clothesline_data() {
        QTest::addColumn<int>("memories");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("contentWidth");
        QTest::addColumn<int>("clipPoints");
        QTest::addColumn<double>("lastClipPoint");

        // 168 n + 474 wide at least; clip points every 168 from 77 while short of the width.
        QTest::newRow("1 on 400") << 1 << 400.0 << 642.0 << 4 << 581.0;
        QTest::newRow("1 on 1280") << 1 << 1280.0 << 1280.0 << 8 << 1253.0;
        QTest::newRow("2 on 400") << 2 << 400.0 << 810.0 << 5 << 749.0;
        QTest::newRow("2 on 1280") << 2 << 1280.0 << 1280.0 << 8 << 1253.0;
        QTest::newRow("3 on 400") << 3 << 400.0 << 978.0 << 6 << 917.0;
        QTest::newRow("7 on 400") << 7 << 400.0 << 1650.0 << 10 << 1589.0;
        QTest::newRow("7 on 1280") << 7 << 1280.0 << 1650.0 << 10 << 1589.0;
        QTest::newRow("30 on 400") << 30 << 400.0 << 5514.0 << 33 << 5453.0;
        QTest::newRow("30 on 1280") << 30 << 1280.0 << 5514.0 << 33 << 5453.0;
        // 30 memories need 5514, under 6000, so the width wins and points reach 77 + 168 × 35 =
        // 5957, thirty-six in all.
        QTest::newRow("30 on 6000") << 30 << 6000.0 << 6000.0 << 36 << 5957.0;
    }

    void clothesline() {
        QFETCH(int, memories);
        QFETCH(double, width);
        QFETCH(double, contentWidth);
        QFETCH(int, clipPoints);
        QFETCH(double, lastClipPoint);
        const ClotheslineLayout layout = ClotheslineLayout::compute(memories, width);
        QCOMPARE(layout.contentWidth, contentWidth);
        // The slot and each memory: centred at 77 + 168 k, and the first clip points.
        QCOMPARE(layout.itemCentres.size(), memories + 1);
        // Every item centre is also a clip point; further points only continue the 168 spacing
        // while short of the content width.
        for (int k = 0; k <= memories; ++k) {
            QCOMPARE(layout.itemCentres[k], 77.0 + 168.0 * k);
            QCOMPARE(layout.clipPoints[k], 77.0 + 168.0 * k);
        }
        QCOMPARE(layout.clipPoints.size(), clipPoints);
        QCOMPARE(layout.clipPoints.constLast(), lastClipPoint);
        // One curve into the first point, one between each pair, one out past the right end.
        QCOMPARE(layout.cordCurves.size(), clipPoints + 1);
        // The last curve ends 8 beyond the content at height 23.9. Its control sits midway between
        // the last clip point and the content's right edge, at height 30.14. For one memory on 400
        // that is (581 + 642) / 2 = 611.5.
        QCOMPARE(layout.cordCurves.constLast().end, QPointF(contentWidth + 8, 23.9));
        QCOMPARE(layout.cordCurves.constLast().control, QPointF((lastClipPoint + contentWidth) / 2, 30.14));
    }

    void clotheslineCord() {
        // One memory on a 400-wide screen, every piece of the cord.
        const ClotheslineLayout layout = ClotheslineLayout::compute(1, 400);
        // The cord starts 8 left of the content, just as it ends 8 right of it.
        QCOMPARE(layout.cordStart, QPointF(-8, 24.55));
        // Control x values lie halfway between neighbouring ends. The first is halfway from 0 to
        // 77 (38.5), the next from 77 to 245 (161).
        const QList<ClotheslineCurve> expected{
            {QPointF(38.5, 30.66), QPointF(77, 20)},     {QPointF(161, 34.5), QPointF(245, 20.8)},
            {QPointF(329, 32.2), QPointF(413, 19.4)},    {QPointF(497, 34.5), QPointF(581, 20.8)},
            {QPointF(611.5, 30.14), QPointF(650, 23.9)},
        };
        QCOMPARE(layout.cordCurves.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(qFuzzyCompare(layout.cordCurves[i].control.x(), expected[i].control.x()) &&
                         qFuzzyCompare(layout.cordCurves[i].control.y(), expected[i].control.y()) &&
                         layout.cordCurves[i].end == expected[i].end,
                     qPrintable(QStringLiteral("curve %1").arg(i)));
        }
    }

    void frameAngles() {
        // Indices 5 and 6 expect the angles of 0 and 1 again, so the five angles repeat.
        const QList<double> expected{0.022, -0.018, 0.014, -0.026, 0.018, 0.022, -0.018};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(ClotheslineLayout::frameAngle(i), expected[i]);
        // The block is 12 taller when the flag is true.
        QCOMPARE(ClotheslineLayout::textBlockHeight(true), 56.0);
        QCOMPARE(ClotheslineLayout::textBlockHeight(false), 44.0);
    }

    // The group creator may delete any memory and an uploader their own; no one else may. The row
    // with both ids empty makes sure that two empty ids do not count as a match.
    void deleteRules_data() {
        QTest::addColumn<std::optional<qint64>>("uploadedById");
        QTest::addColumn<std::optional<qint64>>("viewer");
        QTest::addColumn<bool>("isGroupCreator");
        QTest::addColumn<bool>("canDelete");
        using O = std::optional<qint64>;
        QTest::newRow("creator, another's memory") << O(5) << O(7) << true << true;
        QTest::newRow("uploader") << O(5) << O(5) << false << true;
        QTest::newRow("other member") << O(5) << O(7) << false << false;
        QTest::newRow("uploader gone, other member") << O() << O(7) << false << false;
        QTest::newRow("viewer unknown, uploader gone") << O() << O() << false << false;
        QTest::newRow("creator, uploader gone") << O() << O(7) << true << true;
    }

    void deleteRules() {
        QFETCH(std::optional<qint64>, uploadedById);
        QFETCH(std::optional<qint64>, viewer);
        QFETCH(bool, isGroupCreator);
        QFETCH(bool, canDelete);
        // Only the uploader id is set here, never an uploader object.
        QCOMPARE(GroupMemoryRules::canDelete(memory(uploadedById), viewer, isGroupCreator), canDelete);
    }

    // The name is the trimmed group nickname, or the full name when the nickname is blank, else
    // "Anonymous". The same "Anonymous" appears when the memory has no uploader at all.
    void uploaderNames() {
        QCOMPARE(GroupMemoryRules::uploaderName(memory(1, member(1, QStringLiteral("  Ann  "), "Ann B"))),
                 QStringLiteral("Ann"));
        QCOMPARE(GroupMemoryRules::uploaderName(memory(1, member(1, QStringLiteral("   "), "Ann B"))),
                 QStringLiteral("Ann B"));
        QCOMPARE(GroupMemoryRules::uploaderName(memory(1, member(1, std::nullopt, std::nullopt))),
                 QStringLiteral("Anonymous"));
        QCOMPARE(GroupMemoryRules::uploaderName(memory(std::nullopt)), QStringLiteral("Anonymous"));
    }

    void newestFirstAndDate() {
        Group group;
        GroupMemory older = memory(1), newer = memory(1);
        older.id = 1;
        // 1'700'000'000 seconds after the epoch, given in microseconds.
        older.dateCreated = Instant(std::chrono::microseconds(1'700'000'000'000'000));
        newer.id = 2;
        newer.dateCreated = older.dateCreated + std::chrono::seconds(1);
        group.groupMemories = QList<GroupMemory>{older, newer};
        // Sorted newest first, so the later dateCreated, id 2, leads.
        const QList<GroupMemory> sorted = GroupMemoryRules::memories(group);
        QCOMPARE(sorted.size(), 2);
        QCOMPARE(sorted.first().id, std::optional<qint64>(2));
        // A group with no memories gives an empty list.
        QVERIFY(GroupMemoryRules::memories(Group()).isEmpty());
        // 2023-11-14 22:13:20 UTC is already the 15th in Tokyo.
        QCOMPARE(GroupMemoryRules::dateText(older.dateCreated, QTimeZone("Asia/Tokyo")),
                 QStringLiteral("Nov 15, 2023"));
        QCOMPARE(GroupMemoryRules::dateText(older.dateCreated, QTimeZone::utc()),
                 QStringLiteral("Nov 14, 2023"));
    }

    // Only the last path segment's extension counts, after decoding and lower-casing:
    // "uploads%2F1.MOV" gives "mov", and a dot in the query is ignored. No extension, a trailing
    // dot or a ten-letter one fall back to mp4 for videos and jpg for pictures.
    void downloadNames_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("picture");
        QTest::newRow("MOV") << "https://h/v0/b/b/o/uploads%2F1.MOV?alt=media"
                             << "mov"
                             << "mov";
        QTest::newRow("no extension") << "https://h/v0/b/b/o/uploads%2Fclip?alt=media"
                                      << "mp4"
                                      << "jpg";
        QTest::newRow("dot last") << "https://h/clip."
                                  << "mp4"
                                  << "jpg";
        QTest::newRow("ten characters") << "https://h/a.abcdefghij"
                                        << "mp4"
                                        << "jpg";
        QTest::newRow("png") << "https://h/v0/b/b/o/uploads%2F1.png?token=x.y"
                             << "png"
                             << "png";
    }

    void downloadNames() {
        QFETCH(QString, address);
        QFETCH(QString, video);
        QFETCH(QString, picture);
        QCOMPARE(GroupMemoryRules::videoExtensionFromUri(QUrl(address)), video);
        QCOMPARE(GroupMemoryRules::imageExtensionFromUri(QUrl(address)), picture);
    }

    // A taken name gets " (2)" before the extension instead of being reused.
    void savedFilesNeverOverwrite() {
        QTemporaryDir dir;
        const QString first =
            GroupMemoryRules::freeFileName(dir.path(), QStringLiteral("zelvora-memory-4"), "mp4");
        QCOMPARE(first, dir.filePath(QStringLiteral("zelvora-memory-4.mp4")));
        // An empty file is created only to take the first name.
        QFile(first).open(QIODevice::WriteOnly);
        const QString second =
            GroupMemoryRules::freeFileName(dir.path(), QStringLiteral("zelvora-memory-4"), "mp4");
        QCOMPARE(second, dir.filePath(QStringLiteral("zelvora-memory-4 (2).mp4")));
    }

    // The extension is the part after the file name's last dot, lower-cased and with its dot. A
    // dot-first name, a trailing dot, a hyphen in the extension, or a dot only in a folder fall
    // back to .jpg for pictures and .mp4 for videos.
    void uploadNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("photo.JPEG") << "/home/a/photo.JPEG" << false << ".jpeg"
                                    << "image/jpeg";
        QTest::newRow("png") << "C:\\Users\\a\\shot.png" << false << ".png"
                             << "image/png";
        QTest::newRow("webp") << "a.webp" << false << ".webp"
                              << "image/webp";
        QTest::newRow("gif") << "a.GIF" << false << ".gif"
                             << "image/gif";
        QTest::newRow("heic") << "a.heic" << false << ".heic"
                              << "image/heic";
        // Only the last dot counts, giving .gz. A video keeps such an extension, but its content
        // type falls back to video/mp4, as for .png.
        QTest::newRow("tar.gz as video") << "/x/archive.tar.gz" << true << ".gz"
                                         << "video/mp4";
        QTest::newRow("dot first") << "/x/.png" << false << ".jpg"
                                   << "image/jpeg";
        QTest::newRow("dot last") << "/x/photo." << false << ".jpg"
                                  << "image/jpeg";
        QTest::newRow("odd character") << "/x/my.p-ng" << false << ".jpg"
                                       << "image/jpeg";
        QTest::newRow("dot in a folder") << "/x.png/photo" << false << ".jpg"
                                         << "image/jpeg";
        QTest::newRow("no extension video") << "/x/clip" << true << ".mp4"
                                            << "video/mp4";
        // Known video extensions map to their own types, so .mov becomes video/quicktime.
        QTest::newRow("mov") << "/x/clip.MOV" << true << ".mov"
                             << "video/quicktime";
        QTest::newRow("m4v") << "/x/clip.m4v" << true << ".m4v"
                             << "video/x-m4v";
        QTest::newRow("webm") << "/x/clip.webm" << true << ".webm"
                              << "video/webm";
        QTest::newRow("png as video") << "/x/still.png" << true << ".png"
                                      << "video/mp4";
    }

    void uploadNames() {
        QFETCH(QString, path);
        QFETCH(bool, video);
        QFETCH(QString, extension);
        QFETCH(QString, contentType);
        const UploadMediaType type = video ? UploadMediaType::video : UploadMediaType::image;
        QCOMPARE(ImageSelectorProbe::fileExtension(path, type), extension);
        QCOMPARE(ImageSelectorProbe::contentTypeForExtension(extension, type), contentType);
        // Object paths are "uploads/", then the microseconds, then the extension.
        QCOMPARE(ImageSelectorProbe::objectPath(1'700'000'000'123'456, extension),
                 QStringLiteral("uploads/1700000000123456") + extension);
    }

    void addGroupMemoryOnTheWire() {
        using Call = endpoints::group_addGroupMemory;
        const Call::Args args{12, QStringLiteral("http://h/v0/b/b/o/uploads%2F1.mp4?alt=media&token=t"),
                              GroupMemoryMediaType::video, std::nullopt};
        // Fields are written in the order of Args, the empty caption as null, with the call's
        // method name added last.
        const QByteArray json = Call::encodeArgs(args);
        QCOMPARE(
            json,
            QByteArray(R"({"groupId":12,"mediaUrl":"http://h/v0/b/b/o/uploads%2F1.mp4?alt=media&token=t",)"
                       R"("mediaType":"video","caption":null,"method":"addGroupMemory"})"));
        // Decoding the written JSON gives back the same arguments.
        QCOMPARE(Call::decodeArgs(json), args);
        // A body with mediaType "audio" and no caption is rejected by a throw, not decoded.
        QVERIFY_THROWS_EXCEPTION(
            std::exception,
            Call::decodeArgs(
                R"({"groupId":12,"mediaUrl":"x","mediaType":"audio","method":"addGroupMemory"})"));
    }

    // Preset 0 keeps the picture's own aspect, which is why it takes the picture size. Presets 1
    // to 4 are fixed ratios, and 5 is out of range.
    void cropRegions() {
        const QSizeF landscape(4000, 3000);
        QCOMPARE(ImageCropGeometry::presetNames(), QStringList({"Original", "Square", "3:2", "4:3", "16:9"}));
        QCOMPARE(ImageCropGeometry::centredRegion(landscape, *ImageCropGeometry::presetAspect(0, landscape)),
                 QRectF(0, 0, 4000, 3000));
        // The largest square in 4000 × 3000 is 3000 wide, centred at x = (4000 − 3000) / 2 = 500.
        QCOMPARE(ImageCropGeometry::centredRegion(landscape, *ImageCropGeometry::presetAspect(1, landscape)),
                 QRectF(500, 0, 3000, 3000));
        // 16:9 at full width is 4000 × 9 / 16 = 2250 high, centred at y = (3000 − 2250) / 2 = 375.
        QCOMPARE(ImageCropGeometry::centredRegion(landscape, *ImageCropGeometry::presetAspect(4, landscape)),
                 QRectF(0, 375, 4000, 2250));
        // On a tall 1000 × 2000 picture, 3:2 keeps the width and gives height 1000 / 1.5 = 2000 /
        // 3, centred at y = 1000 − 1000 / 3.
        QCOMPARE(
            ImageCropGeometry::centredRegion(QSizeF(1000, 2000), *ImageCropGeometry::presetAspect(2, {})),
            QRectF(0, 1000 - 1000 / 3.0, 1000, 2000 / 3.0));
        QVERIFY(!ImageCropGeometry::presetAspect(5, landscape));
        // Fitted into the view, centred.
        QCOMPARE(ImageCropGeometry::fittedRect(QSizeF(400, 300), QSizeF(800, 800)), QRectF(0, 100, 800, 600));

        // Drags stay inside the picture and keep a minimum size.
        const QSizeF image(200, 100);
        const QRectF region(50, 20, 100, 60);
        // A move keeps the size and stops at the edges: x stops at 200 − 100 = 100 and y at 0.
        QCOMPARE(ImageCropGeometry::dragged(region, {}, QPointF(500, -500), image), QRectF(100, 0, 100, 60));
        // Growing right and down stops at the picture's edges: width 200 − 50 = 150, height 100 −
        // 20 = 80.
        QCOMPARE(ImageCropGeometry::dragged(region, Qt::RightEdge | Qt::BottomEdge, QPointF(500, 500), image),
                 QRectF(50, 20, 150, 80));
        // Pulling the left and top edges past the opposite ones stops at the 16-pixel minimum,
        // measured against the fixed right (150) and bottom (80) edges.
        QCOMPARE(ImageCropGeometry::dragged(region, Qt::LeftEdge | Qt::TopEdge, QPointF(500, 500), image),
                 QRectF(134, 64, 16, 16));
        // Dragging only the left edge ignores the vertical part: x moves 10 left and the width
        // grows to 110.
        QCOMPARE(ImageCropGeometry::dragged(region, Qt::LeftEdge, QPointF(-10, 40), image),
                 QRectF(40, 20, 110, 60));

        // Whole pixels inside the picture, never empty.
        QCOMPARE(ImageCropGeometry::pixelRegion(QRectF(10.4, 20.6, 100.2, 50.3), QSize(200, 100)),
                 QRect(10, 21, 101, 50));
        // A region past the picture is clipped to it.
        QCOMPARE(ImageCropGeometry::pixelRegion(QRectF(-5, -5, 500, 500), QSize(200, 100)),
                 QRect(0, 0, 200, 100));
        // An empty region at the far corner still gives the last pixel.
        QCOMPARE(ImageCropGeometry::pixelRegion(QRectF(199.9, 99.9, 0, 0), QSize(200, 100)),
                 QRect(199, 99, 1, 1));

        // Output: the region itself, scaled down past 4096 on its longest side.
        QCOMPARE(ImageCropGeometry::outputSize(QSize(3000, 3000)), QSize(3000, 3000));
        // The longest side becomes 4096 and the other scales with it: 2000 × 4096 / 8000 = 1024.
        QCOMPARE(ImageCropGeometry::outputSize(QSize(8000, 2000)), QSize(4096, 1024));
        // 4000 × 4096 / 5000 = 3276.8, rounded to 3277.
        QCOMPARE(ImageCropGeometry::outputSize(QSize(5000, 4000)), QSize(4096, 3277));
    }

    void cropRendersAJpeg() {
        QTemporaryDir dir;
        // Left half red, right half blue, with a transparent stripe at the bottom of the blue.
        QImage source(300, 200, QImage::Format_ARGB32);
        source.fill(Qt::red);
        QPainter(&source).fillRect(150, 0, 150, 200, Qt::blue);
        for (int x = 150; x < 300; ++x)
            for (int y = 180; y < 200; ++y)
                source.setPixelColor(x, y, Qt::transparent);
        const QString png = dir.filePath(QStringLiteral("two halves.png"));
        QVERIFY(source.save(png));

        const QString out = renderCroppedImage(png, QRect(150, 0, 150, 200));
        // The output is written to the system temp folder.
        QVERIFY(QFileInfo(out).absolutePath() == QFileInfo(QDir::tempPath()).absoluteFilePath());
        QImageReader reader(out);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage cropped = reader.read();
        QFile::remove(out);
        QCOMPARE(cropped.size(), QSize(150, 200));
        // The colour checks use margins because JPEG coding shifts colours a little.
        const QColor middle = cropped.pixelColor(75, 100);
        QVERIFY2(middle.blue() > 200 && middle.red() < 60, qPrintable(middle.name()));
        const QColor stripe = cropped.pixelColor(75, 195); // transparency became white
        QVERIFY2(stripe.red() > 200 && stripe.green() > 200, qPrintable(stripe.name()));

        // A missing source throws std::runtime_error instead of returning a path.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            renderCroppedImage(dir.filePath(QStringLiteral("missing.png")), QRect(0, 0, 1, 1)));
    }
};

QTEST_MAIN(TestMemoriesRules)
#include "tst_memories_rules.moc"
