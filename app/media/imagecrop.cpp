/*
 * Turns a chosen region of a picture into a new JPEG file, and keeps the crop view's state while
 * the person chooses that region. ImageCropGeometry holds the pure arithmetic in picture pixels:
 * preset proportions, centring, fitting into the view, dragging edges, rounding to whole pixels
 * and capping the output size. ImageCropSession::crop reads only the picture's size, starts with
 * the whole picture as the region, then suspends until finished is emitted. Meanwhile choosePreset
 * and drag reshape the region, and accept renders on a worker thread through renderCroppedImage
 * before finish resets the session. Because accept and cancel are ignored while a render runs,
 * finished is emitted at most once per crop.
 */
#include "media/imagecrop.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelvora {

QStringList ImageCropGeometry::presetNames() {
    return {QStringLiteral("Original"), QStringLiteral("Square"), QStringLiteral("3:2"),
            QStringLiteral("4:3"), QStringLiteral("16:9")};
}

// Index 0 follows the picture's own proportions, so 4000×3000 gives 1.333. A zero-sized picture
// has no proportion, and an unknown index has none either; choosePreset treats both as "no
// change".
std::optional<double> ImageCropGeometry::presetAspect(int index, QSizeF image) {
    switch (index) {
    case 0:
        if (image.width() <= 0 || image.height() <= 0)
            return std::nullopt;
        return image.width() / image.height();
    case 1:
        return 1.0;
    case 2:
        return 3.0 / 2.0;
    case 3:
        return 4.0 / 3.0;
    case 4:
        return 16.0 / 9.0;
    default:
        return std::nullopt;
    }
}

// Starts from the full width and derives the height; if that height overflows, it fits the height
// instead. For 4000×3000 at 16:9 the height is 2250, giving 4000×2250 at y=375; for Square the
// 4000 height overflows, giving 3000×3000 at x=500. The !(aspect > 0) test also rejects NaN.
QRectF ImageCropGeometry::centredRegion(QSizeF image, double aspect) {
    if (image.isEmpty() || !(aspect > 0))
        return {};
    double width = image.width();
    double height = width / aspect;
    if (height > image.height()) {
        height = image.height();
        width = height * aspect;
    }
    return {(image.width() - width) / 2, (image.height() - height) / 2, width, height};
}

QRectF ImageCropGeometry::fittedRect(QSizeF image, QSizeF view) {
    if (image.isEmpty() || view.isEmpty())
        return {};
    // The smaller ratio makes the whole picture fit. A 4000×3000 picture in an 800×800 view gets
    // scale 0.2 and is drawn 800×600 at y=100.
    const double scale = std::min(view.width() / image.width(), view.height() / image.height());
    const QSizeF size = image * scale;
    return {(view.width() - size.width()) / 2, (view.height() - size.height()) / 2, size.width(),
            size.height()};
}

QRectF ImageCropGeometry::dragged(QRectF region, Qt::Edges edges, QPointF delta, QSizeF image) {
    // Capped by the picture's own sides, so a picture smaller than kMinRegionSide still leaves a
    // non-empty clamp range.
    const double minSide = std::min({kMinRegionSide, image.width(), image.height()});
    if (edges == Qt::Edges()) {
        // A body drag keeps the size and only shifts the region. The max(0, …) keeps std::clamp's
        // upper bound at or above its lower bound when the region is larger than the picture.
        const double x =
            std::clamp(region.x() + delta.x(), 0.0, std::max(0.0, image.width() - region.width()));
        const double y =
            std::clamp(region.y() + delta.y(), 0.0, std::max(0.0, image.height() - region.height()));
        return {x, y, region.width(), region.height()};
    }
    double left = region.left(), top = region.top(), right = region.right(), bottom = region.bottom();
    // Each edge is clamped against its opposite edge, so with left 100 and right 200, dragging the
    // left edge by +150 stops it at 184. Left is settled before right, so right's bound uses the
    // updated left.
    if (edges & Qt::LeftEdge)
        left = std::clamp(left + delta.x(), 0.0, right - minSide);
    if (edges & Qt::RightEdge)
        right = std::clamp(right + delta.x(), left + minSide, image.width());
    if (edges & Qt::TopEdge)
        top = std::clamp(top + delta.y(), 0.0, bottom - minSide);
    if (edges & Qt::BottomEdge)
        bottom = std::clamp(bottom + delta.y(), top + minSide, image.height());
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRect ImageCropGeometry::pixelRegion(QRectF region, QSize image) {
    if (image.isEmpty())
        return {};
    // Rounds to the nearest pixel, keeps left/top inside the picture, and puts right/bottom at
    // least one pixel past them. The cut is therefore at least 1×1 even for an empty region; for
    // example, 10.4..20.6 becomes 10..21, which is 11 pixels wide.
    const int left = std::clamp(int(std::lround(region.left())), 0, image.width() - 1);
    const int top = std::clamp(int(std::lround(region.top())), 0, image.height() - 1);
    const int right = std::clamp(int(std::lround(region.right())), left + 1, image.width());
    const int bottom = std::clamp(int(std::lround(region.bottom())), top + 1, image.height());
    return QRect(left, top, right - left, bottom - top);
}

QSize ImageCropGeometry::outputSize(QSize region) {
    if (region.isEmpty())
        return {};
    const int longest = std::max(region.width(), region.height());
    if (longest <= kMaxOutputSide)
        return region;
    // Scales the longest side down to kMaxOutputSide and keeps the proportions, so 8000×6000 gets
    // scale 0.512 and becomes 4096×3072. max(1, …) keeps a thin strip from collapsing to zero.
    const double scale = double(kMaxOutputSide) / longest;
    return QSize(std::max(1, int(std::lround(region.width() * scale))),
                 std::max(1, int(std::lround(region.height() * scale))));
}

QString renderCroppedImage(const QString &source, QRect region) {
    QImageReader reader(source);
    // The orientation tag is applied here, just as crop applies it to the size, so the region's
    // coordinates refer to the same upright picture.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error(
            QStringLiteral("Could not read %1: %2").arg(source, reader.errorString()).toStdString());
    const QRect cut = ImageCropGeometry::pixelRegion(region, image.size());
    QImage cropped = image.copy(cut);
    const QSize size = ImageCropGeometry::outputSize(cropped.size());
    if (size != cropped.size())
        cropped = cropped.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // JPEG has no transparency: transparent parts become white, as on a printed photo.
    if (cropped.hasAlphaChannel()) {
        QImage flat(cropped.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, cropped);
        cropped = flat;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zelvora-crop-XXXXXX.jpg"));
    // The file must outlive this QTemporaryFile object because the caller deletes it. If the write
    // fails, the file is removed before throwing, so a failed render leaves nothing behind.
    file.setAutoRemove(false);
    if (!file.open())
        throw std::runtime_error(
            QStringLiteral("Could not create a temporary file: %1").arg(file.errorString()).toStdString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(ImageCropGeometry::kJpegQuality);
    if (!writer.write(cropped)) {
        const QString error = writer.errorString();
        file.remove();
        throw std::runtime_error(
            QStringLiteral("Could not write the cropped picture: %1").arg(error).toStdString());
    }
    file.close();
    return file.fileName();
}

ImageCropSession::ImageCropSession(QObject *parent)
    : QObject(parent) {
    // Registers ImageCropResult with Qt's meta-type system, the type that finished carries.
    qRegisterMetaType<ImageCropResult>();
}

ImageCropSession::~ImageCropSession() = default;

QUrl ImageCropSession::source() const {
    return m_file.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_file);
}

// Only one crop at a time; a second call fails at once instead of replacing the open one.
QCoro::Task<ImageCropResult> ImageCropSession::crop(QString file) {
    if (m_active)
        co_return ImageCropResult{
            ImageCropResult::Status::failed, {}, QStringLiteral("A crop is already open")};
    QImageReader reader(file);
    reader.setAutoTransform(true);
    // Reads the size from the header without decoding the picture. A 90° tag swaps it, so
    // 4000×3000 stored sideways becomes 3000×4000, which matches what renderCroppedImage cuts.
    QSize size = reader.size();
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    if (!size.isValid() || size.isEmpty())
        co_return ImageCropResult{ImageCropResult::Status::failed,
                                  {},
                                  QStringLiteral("Could not read %1: %2").arg(file, reader.errorString())};
    m_file = file;
    m_imageSize = size;
    m_preset = 0;
    m_region = QRectF(QPointF(0, 0), QSizeF(size));
    m_rendering = false;
    m_active = true;
    emit activeChanged();
    emit regionChanged();
    emit viewChanged();
    // Suspends until finish emits finished, then hands its result to the caller.
    const ImageCropResult result = co_await qCoro(this, &ImageCropSession::finished);
    co_return result;
}

void ImageCropSession::setViewSize(QSizeF size) {
    if (size == m_viewSize)
        return;
    m_viewSize = size;
    emit viewChanged();
}

QRectF ImageCropSession::imageRect() const {
    return ImageCropGeometry::fittedRect(QSizeF(m_imageSize), m_viewSize);
}

QRectF ImageCropSession::regionRect() const {
    const QRectF shown = imageRect();
    if (shown.isEmpty())
        return {};
    // Uses the same uniform scale as fittedRect. With a 4000×3000 picture shown as 800×600 at
    // y=100, a region x of 500 maps to view x 100.
    const double scale = shown.width() / m_imageSize.width();
    return {shown.x() + m_region.x() * scale, shown.y() + m_region.y() * scale, m_region.width() * scale,
            m_region.height() * scale};
}

QString ImageCropSession::outputText() const {
    // Goes through the same pixelRegion and outputSize as the render, so the label matches the
    // saved picture.
    const QSize size =
        ImageCropGeometry::outputSize(ImageCropGeometry::pixelRegion(m_region, m_imageSize).size());
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

void ImageCropSession::choosePreset(int index) {
    const auto aspect = ImageCropGeometry::presetAspect(index, QSizeF(m_imageSize));
    if (!m_active || !aspect)
        return;
    m_preset = index;
    m_region = ImageCropGeometry::centredRegion(QSizeF(m_imageSize), *aspect);
    emit regionChanged();
    emit viewChanged();
}

void ImageCropSession::drag(int edges, qreal dx, qreal dy) {
    const QRectF shown = imageRect();
    if (!m_active || shown.isEmpty())
        return;
    // The inverse of regionRect's scale: at 5 picture pixels per view pixel, a 10-pixel drag moves
    // 50 picture pixels. Afterwards preset is -1 because no preset chip describes a freely dragged
    // region.
    const double scale = m_imageSize.width() / shown.width();
    m_region = ImageCropGeometry::dragged(m_region, Qt::Edges(edges), QPointF(dx * scale, dy * scale),
                                          QSizeF(m_imageSize));
    m_preset = -1;
    emit regionChanged();
    emit viewChanged();
}

void ImageCropSession::accept() {
    if (!m_active || m_rendering)
        return;
    // Set first, so a second accept or a cancel is ignored until the render ends; regionChanged
    // also notifies the rendering property.
    m_rendering = true;
    emit regionChanged();
    const QString file = m_file;
    const QRect region = ImageCropGeometry::pixelRegion(m_region, m_imageSize);
    QPointer<ImageCropSession> self(this);
    // A captureless coroutine whose inputs are parameters, because a coroutine frame keeps copies
    // of its parameters but not of a temporary lambda's captures. The file and region are copied,
    // so the worker never reads the session's members.
    [](QPointer<ImageCropSession> session, QString source, QRect cut) -> QCoro::Task<> {
        QFuture<ImageCropResult> work = QtConcurrent::run([source, cut] {
            // Exceptions are turned into a failed result on the worker, so the awaiting coroutine
            // always gets a value.
            try {
                return ImageCropResult{ImageCropResult::Status::cropped, renderCroppedImage(source, cut), {}};
            } catch (const std::exception &e) {
                return ImageCropResult{ImageCropResult::Status::failed, {}, QString::fromUtf8(e.what())};
            }
        });
        const ImageCropResult result = co_await work;
        // The session was destroyed during the render, so nothing will take the new JPEG; it is
        // deleted here.
        if (!session) {
            if (!result.file.isEmpty())
                QFile::remove(result.file);
            co_return;
        }
        session->finish(result);
    }(self, file, region);
}

void ImageCropSession::cancel() {
    if (m_active && !m_rendering)
        finish({ImageCropResult::Status::cancelled, {}, {}});
}

void ImageCropSession::finish(ImageCropResult result) {
    // State is reset before finished is emitted, so anything reacting to it sees the session
    // inactive and can start another crop.
    m_active = false;
    m_rendering = false;
    m_file.clear();
    emit activeChanged();
    emit regionChanged();
    emit finished(result);
}

} // namespace zelvora
