#pragma once

#include "emulation/releasefiles.h"
#include "http/router.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace zelvora::server::emulation {

class IdentityService;
class StorageService;
struct EmulationContext;

// A group as its invite page shows it.
struct InvitedGroup {
    QString name;
    // The group's picture: a download address of this server's storage, or empty.
    QString pictureUrl;
    int memberCount = 0;
};

// The app server's answer for an invite code opened from a client address.
struct InviteLookup {
    enum class Outcome { Found, Unknown, Throttled };
    Outcome outcome = Outcome::Unknown;
    InvitedGroup group;
};

// Looks up the group of `code` for a visitor at `addressKey`. Wrong codes count against that
// address like wrong join codes; past the limit every code is refused (Throttled).
using InviteLookupHandler = std::function<InviteLookup(qint64 code, const QString &addressKey)>;

// The web site's pages that the app opens in the browser:
// - /auth/email-link: asks for a sign-in link, and hands an opened link over to the app
//   (zelvora://email-link?<the link's query>);
// - /auth/windows-email-link: the Windows switch-account flow: sends the link, completes it in the
//   browser and hands back zelvora://email-link-complete?flow=switch&token=<custom token>&email=…;
// - /emulator/action: where the e-mailed sign-in links point; forwards to the link's continue URL;
// - /download (anchors #windows and #linux; the visitor's platform first) with each file's version,
//   size, SHA-256 and publisher key, the installer /downloads/windows/zelvora-windows-latest.exe,
//   the package /downloads/linux/zelvora-linux-latest.deb and its detached signature (".sig"),
//   each served from the same path under <data> when present (a "<file>.version" beside a file
//   names its version);
// - /invite?code=<digits>: the group's name, picture and member count, a button that opens
//   zelvora://invite?code=<digits>, the download for the visitor's platform and link-preview tags;
//   /invite/picture?code=<digits> is the group's picture as a fixed-size preview. Without a lookup
//   handler every code is unknown.
class WebPages {
public:
    static const QString installerPath;
    static const QString linuxPackagePath;
    static const QString linuxSignaturePath;

    WebPages(const EmulationContext &context, IdentityService &identity, const StorageService &storage);
    void registerRoutes(http::Router &router);
    void setInviteLookup(InviteLookupHandler lookup) { m_inviteLookup = std::move(lookup); }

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
    http::Response downloadPage(const http::Request &request);
    QString platformSection(Platform platform, bool visitors);
    http::Response download(const QString &path, const QByteArray &contentType, const QString &missingText,
                            const QString &fileName = {}) const;
    // The name a published file is saved under: its versioned package name when its version is known.
    QString savedName(Platform platform, bool signature);
    http::Response invitePage(const http::Request &request) const;
    http::Response invitePicture(const http::Request &request) const;
    // The code of an invite request and what the app server says about it; nothing when the code
    // is not a number at all.
    std::optional<std::pair<qint64, InviteLookup>> lookUpInvite(const http::Request &request) const;

    // Sends a sign-in link whose continue URL is `continuePath` on this server; renders the result.
    http::Response sendLink(const http::Request &request, const QString &pagePath, const QUrl &continueUrl,
                            const QString &heading, const QString &message);

    const EmulationContext &m_context;
    IdentityService &m_identity;
    const StorageService &m_storage;
    InviteLookupHandler m_inviteLookup;
    ReleaseFiles m_releases;
};

} // namespace zelvora::server::emulation
