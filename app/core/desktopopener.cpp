/*
 * Opens addresses with the desktop's default handler. Qt's desktop services take any address that
 * Qt parses strictly and that has a scheme; any other address goes to xdg-open as a single
 * argument. canOpenAddress checks in advance: http and https always pass, and any other scheme is
 * looked up with xdg-mime. schemeOf finds the scheme with a pattern rather than QUrl, so it also
 * works for addresses QUrl rejects.
 */
#include "core/desktopopener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace zelvora {

namespace {

/// The scheme of an address ("discord" of "discord://-/channels/1/2"), empty when it has none.
QString schemeOf(const QString &address) {
    // The pattern follows the URI scheme grammar: a letter, then letters, digits, "+", "." or "-",
    // up to the first colon. "/tmp/a:b" has no scheme because it starts with "/". The pattern is
    // compiled only once.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto match = scheme.match(address);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

} // namespace

bool DesktopOpener::openUrl(const QUrl &url) {
    return QDesktopServices::openUrl(url);
}

bool DesktopOpener::openAddress(const QString &address) {
    // StrictMode rejects invalid characters instead of repairing them, so such addresses are
    // passed to xdg-open unchanged.
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return openUrl(url);
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without xdg-open, or for an address with no scheme, nothing is started and the result is
    // false.
    if (xdgOpen.isEmpty() || schemeOf(address).isEmpty())
        return false;
    // True only means xdg-open started, not that any handler accepted the address.
    return QProcess::startDetached(xdgOpen, {address});
}

bool DesktopOpener::canOpenAddress(const QString &address) {
    const QString scheme = schemeOf(address);
    if (scheme.isEmpty())
        return false;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme});
    // The call blocks for up to 2 seconds; a query that takes longer counts as no handler.
    if (!query.waitForFinished(2000))
        return false;
    // xdg-mime prints the handler's desktop file name, so exit code 0 with empty output still
    // means no handler is registered.
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace zelvora
