#pragma once
// The crop tool for pictures: the region maths (tested as tables), the rendering of the cropped
// JPEG, and the session that the window's crop view shows and answers.

#include <QCoroTask>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// Pure geometry of a crop: regions are in the picture's own pixels.
struct ImageCropGeometry {
    /// The longest side of a cropped picture; larger regions are scaled down to it.
    static constexpr int kMaxOutputSide = 4096;
    /// The smallest side a region may be dragged to, in picture pixels.
    static constexpr double kMinRegionSide = 16;
    /// The JPEG quality of a cropped picture.
    static constexpr int kJpegQuality = 90;

    /// The aspect-ratio presets: the picture's own proportions, square, 3:2, 4:3 and 16:9.
    static QStringList presetNames();
    /// Width over height of preset `index` for a picture of `image` size; nothing for an unknown one.
    static std::optional<double> presetAspect(int index, QSizeF image);
    /// The largest region with `aspect` centred in the picture.
    static QRectF centredRegion(QSizeF image, double aspect);
    /// Where the picture is drawn when fitted, centred, into `view`.
    static QRectF fittedRect(QSizeF image, QSizeF view);
    /// Moves one edge set of `region` by `delta` (picture pixels): `edges` is a mask of
    /// Qt::LeftEdge/TopEdge/RightEdge/BottomEdge; no edge moves the whole region. The result
    /// stays inside the picture and at least kMinRegionSide on each side.
    static QRectF dragged(QRectF region, Qt::Edges edges, QPointF delta, QSizeF image);
    /// The pixel region that is cut: rounded to whole pixels, clamped to the picture, never empty.
    static QRect pixelRegion(QRectF region, QSize image);
    /// The size of the cropped picture for a pixel region.
    static QSize outputSize(QSize region);
};

/// Outcome of one crop: a new JPEG file, cancelled by the person, or failed.
struct ImageCropResult {
    enum class Status { cropped, cancelled, failed };
    Status status = Status::cancelled;
    QString file;  ///< the cropped picture (cropped)
    QString error; ///< why it failed (failed)
};

/// Crops pictures; the caller deletes the file it gets back.
class ImageCropper {
public:
    virtual ~ImageCropper() = default;
    virtual QCoro::Task<ImageCropResult> crop(QString file) = 0;
};

/// Cuts `region` out of the picture in `source` (its orientation tag applied), scales it to
/// ImageCropGeometry::outputSize and writes a JPEG to a new file in the temporary directory.
/// Returns the file; throws std::runtime_error when the picture cannot be read or written.
QString renderCroppedImage(const QString &source, QRect region);

/// The crop view's state: the picture, the region being chosen, and the answer. One crop at a
/// time; the window shows the view while `active`.
class ImageCropSession : public QObject, public ImageCropper {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QUrl source READ source NOTIFY activeChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY activeChanged)
    Q_PROPERTY(QStringList presetNames READ presetNames CONSTANT)
    Q_PROPERTY(int preset READ preset NOTIFY regionChanged)
    /// The region in picture pixels.
    Q_PROPERTY(QRectF region READ region NOTIFY regionChanged)
    /// The size the view draws the picture in; the view sets it.
    Q_PROPERTY(QSizeF viewSize READ viewSize WRITE setViewSize NOTIFY viewChanged)
    /// Where the picture and the region are drawn in the view.
    Q_PROPERTY(QRectF imageRect READ imageRect NOTIFY viewChanged)
    Q_PROPERTY(QRectF regionRect READ regionRect NOTIFY viewChanged)
    /// "W × H" of the picture that "Done" produces.
    Q_PROPERTY(QString outputText READ outputText NOTIFY regionChanged)
    Q_PROPERTY(bool rendering READ rendering NOTIFY regionChanged)
public:
    explicit ImageCropSession(QObject *parent = nullptr);
    ~ImageCropSession() override;

    QCoro::Task<ImageCropResult> crop(QString file) override;

    bool active() const { return m_active; }
    QString title() const { return QStringLiteral("Crop Image"); }
    QUrl source() const;
    QSize imageSize() const { return m_imageSize; }
    QStringList presetNames() const { return ImageCropGeometry::presetNames(); }
    int preset() const { return m_preset; }
    QRectF region() const { return m_region; }
    QSizeF viewSize() const { return m_viewSize; }
    void setViewSize(QSizeF size);
    QRectF imageRect() const;
    QRectF regionRect() const;
    QString outputText() const;
    bool rendering() const { return m_rendering; }

    /// A preset chip: the largest centred region with its proportions.
    Q_INVOKABLE void choosePreset(int index);
    /// A drag of the region's body (no edges) or of a handle, by a distance in view pixels.
    Q_INVOKABLE void drag(int edges, qreal dx, qreal dy);
    /// "Done": renders the crop and answers with the file.
    Q_INVOKABLE void accept();
    /// "Cancel".
    Q_INVOKABLE void cancel();

signals:
    void activeChanged();
    void regionChanged();
    void viewChanged();
    void finished(const zelvora::ImageCropResult &result);

private:
    void finish(ImageCropResult result);

    bool m_active = false;
    bool m_rendering = false;
    QString m_file;
    QSize m_imageSize;
    QRectF m_region;
    int m_preset = 0;
    QSizeF m_viewSize;
};

} // namespace zelvora

Q_DECLARE_METATYPE(zelvora::ImageCropResult)
