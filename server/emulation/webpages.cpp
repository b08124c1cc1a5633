#include "emulation/webpages.h"

#include "http/httpconnection.h"

#include "emulation/emulationcontext.h"
#include "emulation/identityservice.h"
#include "emulation/invitepreview.h"
#include "emulation/pages.h"
#include "emulation/storageservice.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUrlQuery>

namespace zelvora::server::emulation {

namespace {

// Each of these two paths serves both the GET page and the POST of its form, so the form's action
// is the same path.
const QString kEmailLinkPath = QStringLiteral("/auth/email-link");
const QString kWindowsEmailLinkPath = QStringLiteral("/auth/windows-email-link");
// Kept as constants because sendLink re-renders the start form with the same heading and message
// when sending fails.
const QString kStartHeading = QStringLiteral("Sign in with email");
const QString kStartMessage = QStringLiteral("We will send you a link. Open it in this browser to sign in.");
const QString kWindowsMessage = QStringLiteral(
    "We will send a sign-in link to your inbox. Open it in this browser and Zelvora switches to "
    "that account.");

QUrl appLink(const QString &host, const QUrlQuery &query) {
    QUrl url;
    url.setScheme(QStringLiteral("zelvora"));
    url.setHost(host);
    url.setQuery(query);
    return url;
}

// An empty message gives an empty slot, so the page shows no error box.
QString errorFragment(const QString &message) {
    return message.isEmpty() ? QString()
                             : pages::fragment(QStringLiteral("error.html"), {{"message", message}});
}

// A short sentence for the person in front of the page, from an identity refusal.
QString explain(const IdentityError &error) {
    // The refusal's code is the text before the first " : ", so "INVALID_EMAIL : does not match"
    // yields "INVALID_EMAIL"; a message without the separator is taken whole.
    const QString code = error.message().section(QStringLiteral(" : "), 0, 0);
    // Must be tested before the general INVALID_EMAIL case below; otherwise a mismatched address
    // would be told to enter a valid one.
    if (code == QLatin1String("INVALID_EMAIL") && error.message().contains(QLatin1String("does not match")))
        return QStringLiteral("This link was sent to a different email address.");
    if (code == QLatin1String("INVALID_EMAIL") || code == QLatin1String("MISSING_EMAIL"))
        return QStringLiteral("Enter a valid email address.");
    if (code == QLatin1String("INVALID_OOB_CODE") || code == QLatin1String("EXPIRED_OOB_CODE") ||
        code == QLatin1String("MISSING_OOB_CODE"))
        return QStringLiteral("This sign-in link is invalid, expired or already used. Request a new one.");
    if (code == QLatin1String("USER_DISABLED"))
        return QStringLiteral("This account has been disabled.");
    if (code == QLatin1String("TOO_MANY_ATTEMPTS_TRY_LATER"))
        return QStringLiteral("Too many sign-in e-mails were requested. Try again later.");
    // Any code not listed, including an empty one, falls back to this generic sentence.
    return QStringLiteral("Something went wrong. Please try again.");
}

} // namespace

// Each path is both a URL route and, once its leading slash is dropped, a relative file path under
// the data folder (see downloadFile).
const QString WebPages::installerPath = QStringLiteral("/downloads/windows/zelvora-windows-latest.exe");
const QString WebPages::linuxPackagePath = QStringLiteral("/downloads/linux/zelvora-linux-latest.deb");
const QString WebPages::linuxSignaturePath = QStringLiteral("/downloads/linux/zelvora-linux-latest.deb.sig");

WebPages::WebPages(const EmulationContext &context, IdentityService &identity, const StorageService &storage)
    : m_context(context)
    , m_identity(identity)
    , m_storage(storage) {}

QString WebPages::installerFile() const {
    return downloadFile(installerPath);
}

// mid(1) drops the leading "/", so "/downloads/linux/zelvora-linux-latest.deb" is looked up as
// "downloads/linux/zelvora-linux-latest.deb" in the data folder.
QString WebPages::downloadFile(const QString &path) const {
    return m_context.dataPath(path.mid(1));
}

// The handlers capture this, so the object must stay alive as long as the router can dispatch to
// them.
void WebPages::registerRoutes(http::Router &router) {
    using http::Method;
    router.route(Method::Get, kEmailLinkPath, [this](const http::Request &r) { return emailLinkPage(r); });
    router.route(Method::Post, kEmailLinkPath, [this](const http::Request &r) { return emailLinkSubmit(r); });
    router.route(Method::Get, kWindowsEmailLinkPath,
                 [this](const http::Request &r) { return windowsEmailLinkPage(r); });
    router.route(Method::Post, kWindowsEmailLinkPath,
                 [this](const http::Request &r) { return windowsEmailLinkSubmit(r); });
    router.route(Method::Get, QStringLiteral("/emulator/action"),
                 [this](const http::Request &r) { return emulatorAction(r); });
    router.route(Method::Get, QStringLiteral("/download"),
                 [this](const http::Request &r) { return downloadPage(r); });
    // No saved name is given, so download falls back to the installer file's own name.
    router.route(Method::Get, installerPath, [this](const http::Request &) {
        return download(installerPath, "application/vnd.microsoft.portable-executable",
                        QStringLiteral("The Windows installer is not available on this server.\n"));
    });
    // The package and its signature are saved under the versioned name when the release version is
    // known (see savedName).
    router.route(Method::Get, linuxPackagePath, [this](const http::Request &) {
        return download(linuxPackagePath, "application/vnd.debian.binary-package",
                        QStringLiteral("The Linux package is not available on this server.\n"),
                        savedName(Platform::Linux, false));
    });
    router.route(Method::Get, linuxSignaturePath, [this](const http::Request &) {
        return download(linuxSignaturePath, "application/pgp-signature",
                        QStringLiteral("The Linux package's signature is not available on this server.\n"),
                        savedName(Platform::Linux, true));
    });
    router.route(Method::Get, QStringLiteral("/invite"),
                 [this](const http::Request &r) { return invitePage(r); });
    router.route(Method::Get, QStringLiteral("/invite/picture"),
                 [this](const http::Request &r) { return invitePicture(r); });
    // Routes only the names staticFileNames returns now; each lambda keeps its own copy of the
    // name.
    for (const QString &name : pages::staticFileNames()) {
        router.route(Method::Get, QStringLiteral("/static/") + name,
                     [name](const http::Request &) { return pages::staticFile(name); });
    }
}

http::Response WebPages::emailLinkPage(const http::Request &request) const {
    // An opened sign-in link: hand all of its parameters to the app.
    if (request.queryValue(QStringLiteral("mode")) == QLatin1String("signIn") &&
        !request.queryValue(QStringLiteral("oobCode")).isEmpty()) {
        const QUrl link = appLink(QStringLiteral("email-link"), request.query);
        return pages::message(
            QStringLiteral("Open Zelvora"), QStringLiteral("Continue in Zelvora"),
            QStringLiteral("Your sign-in link is ready. Zelvora opens to finish signing in."), 200,
            pages::button(QStringLiteral("Open Zelvora"), link, false, true));
    }
    // Any other request, including one with signIn but no code, gets the start form, which posts
    // back to this path.
    return pages::page(QStringLiteral("Sign in"), pages::fragment(QStringLiteral("email-link-start.html"),
                                                                  {{"heading", kStartHeading},
                                                                   {"message", kStartMessage},
                                                                   {"action", kEmailLinkPath}}));
}

http::Response WebPages::emailLinkSubmit(const http::Request &request) {
    // The continue URL is this same page as an absolute URL on this server.
    return sendLink(request, kEmailLinkPath, m_context.url(kEmailLinkPath), kStartHeading, kStartMessage);
}

http::Response WebPages::windowsEmailLinkPage(const http::Request &request) const {
    // An oobCode means the user came back from the e-mailed link; the finish form carries the code
    // so the POST can complete sign-in here.
    const QString oobCode = request.queryValue(QStringLiteral("oobCode"));
    if (!oobCode.isEmpty()) {
        return pages::page(QStringLiteral("Finish signing in"),
                           pages::fragment(QStringLiteral("email-link-finish.html"),
                                           {{"action", kWindowsEmailLinkPath}, {"oobCode", oobCode}}));
    }
    // Without a code, the switch-account start form is shown, posting to the Windows path.
    return pages::page(QStringLiteral("Switch account"),
                       pages::fragment(QStringLiteral("email-link-start.html"),
                                       {{"heading", QStringLiteral("Switch to another account")},
                                        {"message", kWindowsMessage},
                                        {"action", kWindowsEmailLinkPath}}));
}

http::Response WebPages::windowsEmailLinkSubmit(const http::Request &request) {
    const QUrlQuery form = request.formBody();
    const QString mode = form.queryItemValue(QStringLiteral("mode"), QUrl::FullyDecoded);
    // Any mode but "finish", including none, is a request to send a link.
    if (mode != QLatin1String("finish")) {
        QUrl continueUrl = m_context.url(kWindowsEmailLinkPath);
        // The continue URL carries desktop=windows&flow=switch so the returning link is recognised
        // as this flow.
        continueUrl.setQuery(QStringLiteral("desktop=windows&flow=switch"));
        return sendLink(request, kWindowsEmailLinkPath, continueUrl,
                        QStringLiteral("Switch to another account"), kWindowsMessage);
    }

    const QString email =
        IdentityService::normalizeEmail(form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
    const QString oobCode = form.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
    try {
        // Signs in with the entered e-mail and code; an IdentityError from here or from minting
        // the token lands in the catch below.
        const auto signIn = m_identity.signInWithEmailLink(email, oobCode, std::nullopt);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("flow"), QStringLiteral("switch"));
        query.addQueryItem(QStringLiteral("token"),
                           QString::fromLatin1(m_identity.mintCustomToken(signIn.account.uid)));
        query.addQueryItem(QStringLiteral("email"),
                           QString::fromUtf8(QUrl::toPercentEncoding(signIn.account.email)));
        const QUrl handBack = appLink(QStringLiteral("email-link-complete"), query);
        http::Response response =
            pages::message(QStringLiteral("Signed in"), QStringLiteral("You're signed in"),
                           QStringLiteral("Zelvora opens and switches to %1.").arg(signIn.account.email), 303,
                           pages::button(QStringLiteral("Open Zelvora"), handBack));
        // The 303 with Location sends the browser straight to the app link, while the body's
        // button remains for browsers that do not follow it.
        response.withHeader("Location", handBack.toEncoded());
        return response;
    } catch (const IdentityError &error) {
        // The finish form is shown again with the same code and the entered e-mail, plus a
        // readable reason, with status 400.
        return pages::page(
            QStringLiteral("Finish signing in"),
            pages::fragment(QStringLiteral("email-link-finish.html"),
                            {{"action", kWindowsEmailLinkPath}, {"oobCode", oobCode}, {"email", email}},
                            {{"error", errorFragment(explain(error))}}),
            400);
    }
}

// Shared by both start forms: normalizes the posted e-mail, asks IdentityService to send the link,
// and keys the request by the client's address.
http::Response WebPages::sendLink(const http::Request &request, const QString &pagePath,
                                  const QUrl &continueUrl, const QString &heading, const QString &message) {
    const QUrlQuery form = request.formBody();
    const QString email =
        IdentityService::normalizeEmail(form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
    try {
        m_identity.sendSignInLink(email, continueUrl, QStringLiteral("local"),
                                  http::HttpEndpointState::addressKey(request.remoteAddress));
    } catch (const IdentityError &error) {
        // On refusal, re-renders the calling page's start form with its own heading, message and
        // action, keeps the entered e-mail, and adds the explanation, with status 400.
        return pages::page(
            QStringLiteral("Sign in"),
            pages::fragment(
                QStringLiteral("email-link-start.html"),
                {{"heading", heading}, {"message", message}, {"action", pagePath}, {"email", email}},
                {{"error", errorFragment(explain(error))}}),
            400);
    }
    QString text =
        QStringLiteral("We sent a sign-in link to %1. Open it in this browser; it works once and expires "
                       "in one hour.")
            .arg(email);
    // In development mode, the confirmation also points to the local outbox.
    if (m_context.settings.dev)
        text += QStringLiteral(" (Development server: the message is in the outbox at /dev/outbox.)");
    return pages::message(QStringLiteral("Check your email"), QStringLiteral("Check your email"), text);
}

http::Response WebPages::emulatorAction(const http::Request &request) const {
    // Only sign-in links are handled; any other mode gets a 400 page.
    if (request.queryValue(QStringLiteral("mode")) != QLatin1String("signIn"))
        return pages::message(QStringLiteral("Unsupported link"), QStringLiteral("This link can't be used"),
                              QStringLiteral("This kind of account link is not supported here."), 400);
    // The code is resolved by IdentityService; an empty result means it is unknown, used or
    // expired.
    const auto target = m_identity.signInLinkTarget(request.queryValue(QStringLiteral("oobCode")));
    if (!target)
        return pages::message(
            QStringLiteral("Link expired"), QStringLiteral("This link has expired"),
            QStringLiteral("This sign-in link is invalid, expired or already used. Request a new "
                           "one from Zelvora."),
            400);
    // The destination is the continue URL stored when the link was sent, never one from the request.
    return http::Response::redirect(*target, 303);
}

// The signature flag does not apply to Windows, which always saves as
// "zelvora-windows-latest.exe".
QString WebPages::savedName(Platform platform, bool signature) {
    if (platform == Platform::Windows)
        return QFileInfo(installerPath).fileName();
    const auto facts = m_releases.facts(downloadFile(linuxPackagePath));
    // A known version gives the versioned name, so version "1.4.2" yields
    // "zelvora_1.4.2_amd64.deb"; with no facts or an empty version, the name is
    // "zelvora-linux-latest.deb".
    const QString name = facts && !facts->version.isEmpty()
                             ? QStringLiteral("zelvora_%1_amd64.deb").arg(facts->version)
                             : QFileInfo(linuxPackagePath).fileName();
    // The signature is saved under the package's name plus ".sig", so the two names stay paired.
    return signature ? name + QStringLiteral(".sig") : name;
}

QString WebPages::platformSection(Platform platform, bool visitors) {
    const bool windows = platform == Platform::Windows;
    const QString id = windows ? QStringLiteral("windows") : QStringLiteral("linux");
    const QString title = windows ? QStringLiteral("Windows") : QStringLiteral("Linux");
    const QString file = downloadFile(windows ? installerPath : linuxPackagePath);
    // Windows has no separate signature file, so an empty path is passed as the signature.
    const QString signature = windows ? QString() : downloadFile(linuxSignaturePath);
    // The package is offered only with its signature, which the app checks before installing.
    const auto facts =
        windows || QFileInfo(signature).isFile() ? m_releases.facts(file, signature) : std::nullopt;
    QString body;
    // With no facts, the section shows only a "not available" notice and no links.
    if (!facts) {
        body = pages::fragment(QStringLiteral("error.html"),
                               {{"message", QStringLiteral("The %1 %2 is not available on this server yet.")
                                                .arg(title, windows ? QStringLiteral("installer")
                                                                    : QStringLiteral("package"))}});
    } else {
        QString links = pages::link(QStringLiteral("Download for %1").arg(title),
                                    m_context.url(windows ? installerPath : linuxPackagePath));
        // The Linux section adds a second link for the detached signature.
        if (!windows)
            links += pages::link(QStringLiteral("Signature"), m_context.url(linuxSignaturePath), true);
        const QString actions = pages::actions(links);
        const QString name = savedName(platform, false);
        const QString install = pages::fragment(windows ? QStringLiteral("install-windows.html")
                                                        : QStringLiteral("install-linux.html"),
                                                {{"file", name}});
        // The size shows both forms; for example, 1536000 bytes renders as "1.5 MB (1,536,000
        // bytes)" using 1024-based units and US digit grouping. An empty version shows "Not
        // stated" and an empty fingerprint shows "Not signed".
        body = pages::fragment(
            QStringLiteral("download-facts.html"),
            {{"summary", windows
                             ? QStringLiteral("The installer for Windows 10 and 11.")
                             : QStringLiteral("The package for Debian 12 and Ubuntu 22.04 or newer (64-bit "
                                              "PCs), with its OpenPGP signature.")},
             {"version", facts->version.isEmpty() ? QStringLiteral("Not stated") : facts->version},
             {"size",
              QStringLiteral("%1 (%2 bytes)")
                  .arg(QLocale::c().formattedDataSize(facts->size, 1, QLocale::DataSizeTraditionalFormat),
                       QLocale(QLocale::English, QLocale::UnitedStates).toString(facts->size))},
             {"checksum", facts->sha256},
             {"keyLabel", windows ? QStringLiteral("Publisher certificate (SHA-256)")
                                  : QStringLiteral("Publisher key (OpenPGP)")},
             {"fingerprint", facts->publisherFingerprint.isEmpty() ? QStringLiteral("Not signed")
                                                                   : facts->publisherFingerprint}},
            {{"actions", actions}, {"install", install}});
    }
    // The badge is added only in the visitor's own platform section.
    return pages::fragment(
        QStringLiteral("download-platform.html"), {{"id", id}, {"title", title}},
        {{"badge", visitors ? QStringLiteral(" <span class=\"badge\">Your system</span>") : QString()},
         {"body", body}});
}

http::Response WebPages::downloadPage(const http::Request &request) {
    // When the user agent names no known platform, Windows stays first and neither section gets a
    // badge.
    const auto visitor = platformFromUserAgent(request.header("user-agent"));
    QList<Platform> order{Platform::Windows, Platform::Linux};
    // A Linux visitor sees the Linux section first.
    if (visitor == Platform::Linux)
        std::swap(order[0], order[1]);
    QString sections;
    for (const Platform platform : order)
        sections += platformSection(platform, visitor == platform);
    return pages::page(QStringLiteral("Download"),
                       pages::fragment(QStringLiteral("download.html"), {}, {{"sections", sections}}));
}

http::Response WebPages::download(const QString &path, const QByteArray &contentType,
                                  const QString &missingText, const QString &fileName) const {
    // The response holds the open file rather than its bytes; the shared pointer keeps the file
    // alive for as long as the response needs it.
    const QString name = downloadFile(path);
    auto file = std::make_shared<QFile>(name);
    // Both a missing file and one that cannot be opened get the plain-text 404 with the caller's
    // message.
    if (!QFileInfo(name).isFile() || !file->open(QIODevice::ReadOnly))
        return http::Response::text(missingText.toUtf8(), 404);
    http::Response response;
    response.contentType = contentType;
    response.file = file;
    // Only names made here from a checked version: no quote or line break can reach the header.
    const QString saved = fileName.isEmpty() ? QFileInfo(name).fileName() : fileName;
    response.withHeader("Content-Disposition", "attachment; filename=\"" + saved.toUtf8() + "\"");
    // nosniff stops the browser from treating the file as anything but the declared content type.
    response.withHeader("X-Content-Type-Options", "nosniff");
    return response;
}

std::optional<std::pair<qint64, InviteLookup>> WebPages::lookUpInvite(const http::Request &request) const {
    // At most 18 digits, so the value always fits in a qint64, whose largest value has 19 digits,
    // and toLongLong cannot overflow.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    const QString code = request.queryValue(QStringLiteral("code")).trimmed();
    // Empty, signed, spaced or non-numeric codes give nothing, and the caller reports an
    // incomplete link.
    if (!digits.match(code).hasMatch())
        return std::nullopt;
    InviteLookup lookup;
    // Without a handler, the lookup keeps its default Unknown outcome and carries the parsed code.
    if (m_inviteLookup)
        lookup =
            m_inviteLookup(code.toLongLong(), http::HttpEndpointState::addressKey(request.remoteAddress));
    return std::pair{code.toLongLong(), lookup};
}

http::Response WebPages::invitePage(const http::Request &request) const {
    const auto visitor = platformFromUserAgent(request.header("user-agent"));
    // Each platform's download points at its section anchor on /download, for example
    // /download#linux.
    const auto downloadUrl = [this](Platform platform) {
        QUrl url = m_context.url(QStringLiteral("/download"));
        url.setFragment(platform == Platform::Windows ? QStringLiteral("windows") : QStringLiteral("linux"));
        return url;
    };
    // The visitor's download first, the others as links below it.
    QString primary;
    QStringList others;
    for (const Platform platform : {Platform::Windows, Platform::Linux}) {
        const QString name =
            platform == Platform::Windows ? QStringLiteral("Windows") : QStringLiteral("Linux");
        // An unknown visitor gets no primary button, and both platforms are listed as links.
        if (platform == visitor) {
            primary =
                pages::button(QStringLiteral("Get Zelvora for %1").arg(name), downloadUrl(platform), true);
        } else {
            // The URL is HTML-escaped because it is placed directly into the markup.
            others += QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(downloadUrl(platform).toString(QUrl::FullyEncoded).toHtmlEscaped(), name);
        }
    }
    // For a Linux visitor this reads "Also for Windows."; for an unknown visitor it reads "Zelvora
    // runs on Windows and Linux computers: Windows and Linux."
    const QString othersText = (visitor ? QStringLiteral("Also for ")
                                        : QStringLiteral("Zelvora runs on Windows and Linux computers: ")) +
                               others.join(QStringLiteral(" and ")) + u'.';
    // The download block is built before the lookup so the incomplete and invalid pages can show
    // it too; the throttled page does not.
    const QString downloads = pages::fragment(QStringLiteral("invite-download.html"), {},
                                              {{"primary", primary}, {"others", othersText}});

    const auto invite = lookUpInvite(request);
    if (!invite)
        return pages::message(
            QStringLiteral("Incomplete invite"), QStringLiteral("This invite link is incomplete"),
            QStringLiteral("Ask your friend to share the group's invite link again."), 400, downloads);
    const auto &[code, lookup] = *invite;
    if (lookup.outcome == InviteLookup::Outcome::Throttled)
        return pages::message(
            QStringLiteral("Too many invites"), QStringLiteral("Too many invite links"),
            QStringLiteral("Too many invite links were opened from your network. Try again in "
                           "a few minutes."),
            429);
    // An Unknown outcome, including when no handler is set, gives the 404 page.
    if (lookup.outcome != InviteLookup::Outcome::Found)
        return pages::message(
            QStringLiteral("Invite not valid"), QStringLiteral("This invite is no longer valid."),
            QStringLiteral("Ask a member of the group for a new invite link."), 404, downloads);

    const InvitedGroup &group = lookup.group;
    QUrlQuery query;
    // The code is rebuilt from the parsed number, so " 0042" becomes "42" in the page, picture and
    // app links alike.
    query.addQueryItem(QStringLiteral("code"), QString::number(code));
    QUrl pageUrl = m_context.url(QStringLiteral("/invite"));
    pageUrl.setQuery(query);
    QUrl picture = m_context.url(QStringLiteral("/invite/picture"));
    picture.setQuery(query);
    // Singular only for exactly one member.
    const QString members = group.memberCount == 1 ? QStringLiteral("1 member")
                                                   : QStringLiteral("%1 members").arg(group.memberCount);
    const QString description =
        QStringLiteral("You're invited to join %1 on Zelvora (%2), where friends plan their hops together.")
            .arg(group.name, members);
    // The head fragment holds the link-preview tags, using the absolute page and picture URLs and
    // the preview's fixed size.
    const QString head = pages::fragment(QStringLiteral("invite-meta.html"),
                                         {{"title", QStringLiteral("Join %1 on Zelvora").arg(group.name)},
                                          {"description", description},
                                          {"url", pageUrl.toString(QUrl::FullyEncoded)},
                                          {"image", picture.toString(QUrl::FullyEncoded)},
                                          {"imageSize", QString::number(kInvitePreviewSize)},
                                          {"imageAlt", QStringLiteral("The picture of %1").arg(group.name)}});
    const QString content = pages::fragment(
        QStringLiteral("invite.html"),
        {{"name", group.name}, {"members", members}, {"picture", picture.toString(QUrl::FullyEncoded)}},
        {{"actions",
          pages::button(QStringLiteral("Open in Zelvora"), appLink(QStringLiteral("invite"), query))},
         {"download", downloads}});
    return pages::page(QStringLiteral("Join %1").arg(group.name), content, 200, head);
}

http::Response WebPages::invitePicture(const http::Request &request) const {
    const auto invite = lookUpInvite(request);
    // No valid code gives 400 and a throttled visitor gets 429, both with the same text.
    if (!invite || invite->second.outcome == InviteLookup::Outcome::Throttled)
        return http::Response::text("This invite is no longer valid.\n", invite ? 429 : 400);
    if (invite->second.outcome != InviteLookup::Outcome::Found)
        return http::Response::text("This invite is no longer valid.\n", 404);
    QString file;
    const QString pictureUrl = invite->second.group.pictureUrl;
    // A stored picture is used only when its URL maps to a storage object whose content type
    // starts with "image/"; otherwise invitePreviewPng is called with an empty path.
    if (!pictureUrl.isEmpty()) {
        const auto object = m_storage.resolveDownloadUrl(QUrl(pictureUrl));
        if (object && object->contentType.startsWith(QLatin1String("image/")))
            file = m_storage.contentFile(*object);
    }
    http::Response response;
    // Always sent as PNG, and may be cached for 300 seconds.
    response.contentType = "image/png";
    response.body = invitePreviewPng(file);
    response.withHeader("X-Content-Type-Options", "nosniff");
    response.withHeader("Cache-Control", "public, max-age=300");
    return response;
}

} // namespace zelvora::server::emulation
