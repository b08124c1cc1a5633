#pragma once

#include "http/router.h"

#include <QString>
#include <QUrl>

namespace zelvora::server::emulation {

class IdentityService;
struct EmulationContext;

// The web site's pages that the app opens in the browser:
// - /auth/email-link: asks for a sign-in link, and hands an opened link over to the app
//   (zelvora://email-link?<the link's query>);
// - /auth/windows-email-link: the Windows switch-account flow: sends the link, completes it in the
//   browser and hands back zelvora://email-link-complete?flow=switch&token=<custom token>&email=…;
// - /emulator/action: where the e-mailed sign-in links point; forwards to the link's continue URL;
// - /download (anchors #windows and #linux), the installer /downloads/windows/zelvora-windows-latest.exe,
//   the package /downloads/linux/zelvora-linux-latest.deb and its detached signature (".sig"),
//   each served from the same path under <data> when present;
// - /invite?code=<digits>: a landing page that opens zelvora://invite?code=<digits>.
class WebPages {
public:
    static const QString installerPath;
    static const QString linuxPackagePath;
    static const QString linuxSignaturePath;

    WebPages(const EmulationContext &context, IdentityService &identity);
    void registerRoutes(http::Router &router);

    // Where the installer is kept in the data folder.
    QString installerFile() const;
    // Where a file of the web site's downloads (a path starting "/downloads/") is kept.
    QString downloadFile(const QString &path) const;

private:
    http::Response emailLinkPage(const http::Request &request) const;
    http::Response emailLinkSubmit(const http::Request &request);
    http::Response windowsEmailLinkPage(const http::Request &request) const;
    http::Response windowsEmailLinkSubmit(const http::Request &request);
    http::Response emulatorAction(const http::Request &request) const;
    http::Response downloadPage() const;
    http::Response download(const QString &path, const QByteArray &contentType,
                            const QString &missingText) const;
    http::Response invitePage(const http::Request &request) const;

    // Sends a sign-in link whose continue URL is `continuePath` on this server; renders the result.
    http::Response sendLink(const http::Request &request, const QString &pagePath, const QUrl &continueUrl,
                            const QString &heading, const QString &message);

    const EmulationContext &m_context;
    IdentityService &m_identity;
};

} // namespace zelvora::server::emulation
