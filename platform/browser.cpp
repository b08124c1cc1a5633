/*
 * Both browsers refuse any address that isn't http or https with a host, before opening or
 * recording it.
 */
#include "browser.h"

#include <QDesktopServices>

namespace zelvora::platform {

bool Browser::isWebAddress(const QUrl &url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

QCoro::Task<bool> DesktopBrowser::openUrl(QUrl url) {
    if (!isWebAddress(url)) {
        co_return false;
    }
    // The result is what QDesktopServices reports, not whether a page loaded.
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> RecordingBrowser::openUrl(QUrl url) {
    if (!isWebAddress(url)) {
        co_return false;
    }
    // Only accepted addresses are recorded, so refused ones leave opened() unchanged.
    m_opened.append(url);
    co_return m_result;
}

} // namespace zelvora::platform
