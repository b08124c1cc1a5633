#pragma once

#include <QByteArray>
#include <QString>

namespace zelvora::server::emulation {

// The invite's picture as link previews and the invite page show it: a square PNG of a fixed size.
constexpr int kInvitePreviewSize = 600;

// The picture in `imageFile` cropped to a square from its middle and scaled to the preview size;
// the app's own gradient when there is no file or it is not an image this can read (pictures are
// uploaded by users, so the decoder gets a memory limit and a largest size first).
QByteArray invitePreviewPng(const QString &imageFile);

} // namespace zelvora::server::emulation
