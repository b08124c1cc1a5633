#include "emulation/webpages.h"

#include "http/httpconnection.h"

#include "emulation/emulationcontext.h"
#include "emulation/identityservice.h"
#include "emulation/pages.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUrlQuery>

namespace zelvora::server::emulation {

namespace {

const QString kEmailLinkPath = QStringLiteral("/auth/email-link");
const QString kWindowsEmailLinkPath = QStringLiteral("/auth/windows-email-link");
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

QString errorFragment(const QString &message) {
    return message.isEmpty() ? QString()
                             : pages::fragment(QStringLiteral("error.html"), {{"message", message}});
}

// A short sentence for the person in front of the page, from an identity refusal.
QString explain(const IdentityError &error) {
    const QString code = error.message().section(QStringLiteral(" : "), 0, 0);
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
    return QStringLiteral("Something went wrong. Please try again.");
}

} // namespace

const QString WebPages::installerPath = QStringLiteral("/downloads/windows/zelvora-windows-latest.exe");
const QString WebPages::linuxPackagePath = QStringLiteral("/downloads/linux/zelvora-linux-latest.deb");
const QString WebPages::linuxSignaturePath = QStringLiteral("/downloads/linux/zelvora-linux-latest.deb.sig");

WebPages::WebPages(const EmulationContext &context, IdentityService &identity)
    : m_context(context)
    , m_identity(identity) {}

QString WebPages::installerFile() const {
    return downloadFile(installerPath);
}

QString WebPages::downloadFile(const QString &path) const {
    return m_context.dataPath(path.mid(1));
}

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
                 [this](const http::Request &) { return downloadPage(); });
    router.route(Method::Get, installerPath, [this](const http::Request &) {
        return download(installerPath, "application/vnd.microsoft.portable-executable",
                        QStringLiteral("The Windows installer is not available on this server.\n"));
    });
    router.route(Method::Get, linuxPackagePath, [this](const http::Request &) {
        return download(linuxPackagePath, "application/vnd.debian.binary-package",
                        QStringLiteral("The Linux package is not available on this server.\n"));
    });
    router.route(Method::Get, linuxSignaturePath, [this](const http::Request &) {
        return download(linuxSignaturePath, "application/pgp-signature",
                        QStringLiteral("The Linux package's signature is not available on this server.\n"));
    });
    router.route(Method::Get, QStringLiteral("/invite"),
                 [this](const http::Request &r) { return invitePage(r); });
    for (const QString &name : {QStringLiteral("pages.css"), QStringLiteral("pages.js")}) {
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
    return pages::page(QStringLiteral("Sign in"), pages::fragment(QStringLiteral("email-link-start.html"),
                                                                  {{"heading", kStartHeading},
                                                                   {"message", kStartMessage},
                                                                   {"action", kEmailLinkPath}}));
}

http::Response WebPages::emailLinkSubmit(const http::Request &request) {
    return sendLink(request, kEmailLinkPath, m_context.url(kEmailLinkPath), kStartHeading, kStartMessage);
}

http::Response WebPages::windowsEmailLinkPage(const http::Request &request) const {
    const QString oobCode = request.queryValue(QStringLiteral("oobCode"));
    if (!oobCode.isEmpty()) {
        return pages::page(QStringLiteral("Finish signing in"),
                           pages::fragment(QStringLiteral("email-link-finish.html"),
                                           {{"action", kWindowsEmailLinkPath}, {"oobCode", oobCode}}));
    }
    return pages::page(QStringLiteral("Switch account"),
                       pages::fragment(QStringLiteral("email-link-start.html"),
                                       {{"heading", QStringLiteral("Switch to another account")},
                                        {"message", kWindowsMessage},
                                        {"action", kWindowsEmailLinkPath}}));
}

http::Response WebPages::windowsEmailLinkSubmit(const http::Request &request) {
    const QUrlQuery form = request.formBody();
    const QString mode = form.queryItemValue(QStringLiteral("mode"), QUrl::FullyDecoded);
    if (mode != QLatin1String("finish")) {
        QUrl continueUrl = m_context.url(kWindowsEmailLinkPath);
        continueUrl.setQuery(QStringLiteral("desktop=windows&flow=switch"));
        return sendLink(request, kWindowsEmailLinkPath, continueUrl,
                        QStringLiteral("Switch to another account"), kWindowsMessage);
    }

    const QString email =
        IdentityService::normalizeEmail(form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
    const QString oobCode = form.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
    try {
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
        response.withHeader("Location", handBack.toEncoded());
        return response;
    } catch (const IdentityError &error) {
        return pages::page(
            QStringLiteral("Finish signing in"),
            pages::fragment(QStringLiteral("email-link-finish.html"),
                            {{"action", kWindowsEmailLinkPath}, {"oobCode", oobCode}, {"email", email}},
                            {{"error", errorFragment(explain(error))}}),
            400);
    }
}

http::Response WebPages::sendLink(const http::Request &request, const QString &pagePath,
                                  const QUrl &continueUrl, const QString &heading, const QString &message) {
    const QUrlQuery form = request.formBody();
    const QString email =
        IdentityService::normalizeEmail(form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
    try {
        m_identity.sendSignInLink(email, continueUrl, QStringLiteral("local"),
                                  http::HttpEndpointState::addressKey(request.remoteAddress));
    } catch (const IdentityError &error) {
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
    if (m_context.settings.dev)
        text += QStringLiteral(" (Development server: the message is in the outbox at /dev/outbox.)");
    return pages::message(QStringLiteral("Check your email"), QStringLiteral("Check your email"), text);
}

http::Response WebPages::emulatorAction(const http::Request &request) const {
    if (request.queryValue(QStringLiteral("mode")) != QLatin1String("signIn"))
        return pages::message(QStringLiteral("Unsupported link"), QStringLiteral("This link can't be used"),
                              QStringLiteral("This kind of account link is not supported here."), 400);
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

http::Response WebPages::downloadPage() const {
    const auto sizeOf = [](const QFileInfo &file) {
        return QLocale::c().formattedDataSize(file.size(), 1, QLocale::DataSizeTraditionalFormat);
    };
    const QFileInfo installer(installerFile());
    QString windows;
    if (installer.isFile()) {
        windows = pages::fragment(
            QStringLiteral("installer.html"),
            {{"message",
              QStringLiteral("The latest installer for Windows 10 and 11 (%1).").arg(sizeOf(installer))}},
            {{"actions",
              pages::button(QStringLiteral("Download for Windows"), m_context.url(installerPath))}});
    } else {
        windows = pages::fragment(
            QStringLiteral("error.html"),
            {{"message", QStringLiteral("The Windows installer is not available on this server "
                                        "yet.")}});
    }
    // The package is offered only with its signature, which the app checks before installing.
    const QFileInfo package(downloadFile(linuxPackagePath));
    QString linux;
    if (package.isFile() && QFileInfo(downloadFile(linuxSignaturePath)).isFile()) {
        linux = pages::fragment(
            QStringLiteral("installer.html"),
            {{"message", QStringLiteral("The latest package for Debian and Ubuntu (%1), with its OpenPGP "
                                        "signature.")
                             .arg(sizeOf(package))}},
            {{"actions",
              pages::button(QStringLiteral("Download for Linux"), m_context.url(linuxPackagePath)) +
                  pages::button(QStringLiteral("Signature"), m_context.url(linuxSignaturePath), true)}});
    } else {
        linux = pages::fragment(
            QStringLiteral("error.html"),
            {{"message", QStringLiteral("The Linux package is not available on this server yet.")}});
    }
    return pages::page(QStringLiteral("Download"), pages::fragment(QStringLiteral("download.html"), {},
                                                                   {{"windows", windows}, {"linux", linux}}));
}

http::Response WebPages::download(const QString &path, const QByteArray &contentType,
                                  const QString &missingText) const {
    const QString name = downloadFile(path);
    auto file = std::make_shared<QFile>(name);
    if (!QFileInfo(name).isFile() || !file->open(QIODevice::ReadOnly))
        return http::Response::text(missingText.toUtf8(), 404);
    http::Response response;
    response.contentType = contentType;
    response.file = file;
    response.withHeader("Content-Disposition",
                        "attachment; filename=\"" + QFileInfo(name).fileName().toUtf8() + "\"");
    response.withHeader("X-Content-Type-Options", "nosniff");
    return response;
}

http::Response WebPages::invitePage(const http::Request &request) const {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    const QString code = request.queryValue(QStringLiteral("code")).trimmed();
    QUrl download = m_context.url(QStringLiteral("/download"));
    download.setFragment(QStringLiteral("windows"));
    if (!digits.match(code).hasMatch())
        return pages::message(QStringLiteral("Invite"), QStringLiteral("This invite link is incomplete"),
                              QStringLiteral("Ask your friend to share the group's invite link again."), 400,
                              pages::button(QStringLiteral("Get Zelvora for Windows"), download));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), code);
    return pages::message(
        QStringLiteral("Join a group"), QStringLiteral("You're invited to a Zelvora group"),
        QStringLiteral("Open the invite in Zelvora to join the group (code %1).").arg(code), 200,
        pages::button(QStringLiteral("Open in Zelvora"), appLink(QStringLiteral("invite"), query)) +
            pages::button(QStringLiteral("Get Zelvora for Windows"), download, true));
}

} // namespace zelvora::server::emulation
