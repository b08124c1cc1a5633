#pragma once
// Opens addresses with the desktop's default handler.

#include "core/uiservices.h"

namespace zelvora {

class DesktopOpener : public ExternalOpener {
public:
    bool openUrl(const QUrl &url) override;
    /// Addresses Qt does not parse go to xdg-open as one argument (never through a shell).
    bool openAddress(const QString &address) override;
    /// Asks xdg-mime for the handler of the address's scheme.
    bool canOpenAddress(const QString &address) override;
};

} // namespace zelvora
