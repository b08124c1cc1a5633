/*
 * Turns an uploaded picture file into a square PNG preview, with a drawn gradient as the fallback.
 * readPicture checks the size in the file header, caps decoder memory and lets scaling decoders
 * shrink while reading. invitePreviewPng crops the middle square, scales it to the preview size
 * and encodes the PNG into memory. Any unreadable, missing or oversized picture takes the gradient
 * path.
 */
#include "emulation/invitepreview.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>

namespace zelvora::server::emulation {

namespace {

// Largest width or height in pixels, checked against the file header before any decoding.
constexpr int kLargestSide = 8192;
// QImageReader's allocation limit is given in megabytes.
constexpr int kDecodeLimitMegabytes = 160;

QImage readPicture(const QString &imageFile) {
    if (imageFile.isEmpty())
        return {};
    QImageReader reader(imageFile);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeLimitMegabytes);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kLargestSide || size.height() > kLargestSide)
        return {};
    // Decoders that scale while they read (JPEG) do the cropping's work with less memory.
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Smallest size that still covers the preview square. A 4000×3000 JPEG is read at 800×600,
        // so the later crop yields 600×600 without upscaling.
        const QSize fit = size.scaled(kInvitePreviewSize, kInvitePreviewSize, Qt::KeepAspectRatioByExpanding);
        // Only ever shrinks; a picture already smaller than the fit is read at its own size.
        if (fit.width() < size.width())
            reader.setScaledSize(fit);
    }
    // A failed read returns a null image, which sends invitePreviewPng to the gradient.
    return reader.read();
}

QImage gradient() {
    QImage image(kInvitePreviewSize, kInvitePreviewSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, kInvitePreviewSize, kInvitePreviewSize);
    fill.setColorAt(0, QColor(0x7c, 0x5c, 0xff));
    fill.setColorAt(1, QColor(0xff, 0x7a, 0xb6));
    painter.fillRect(image.rect(), fill);
    // The app's mark: a rounded square in the middle.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    // The mark is a quarter of the side, 150 pixels, centred, with corners rounded by a third of
    // that side.
    const int side = kInvitePreviewSize / 4;
    painter.drawRoundedRect(
        QRectF((kInvitePreviewSize - side) / 2.0, (kInvitePreviewSize - side) / 2.0, side, side), side / 3.0,
        side / 3.0);
    return image;
}

} // namespace

QByteArray invitePreviewPng(const QString &imageFile) {
    QImage picture = readPicture(imageFile);
    QImage preview;
    if (picture.isNull()) {
        preview = gradient();
    } else {
        // Crops the middle square on the shorter side. An 800×600 image keeps columns 100 to 700.
        const int side = std::min(picture.width(), picture.height());
        preview = picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side)
                      .scaled(kInvitePreviewSize, kInvitePreviewSize, Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_RGB32);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    preview.save(&buffer, "PNG");
    return png;
}

} // namespace zelvora::server::emulation
