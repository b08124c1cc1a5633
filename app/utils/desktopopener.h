#pragma once
// Opens addresses with the desktop's default handler.

#include "uiservices.h"

#include <QDesktopServices>

namespace zelvora {

class DesktopOpener : public ExternalOpener {
public:
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

} // namespace zelvora
