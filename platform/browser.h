#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

namespace zelvora::platform {

// Opens web addresses in the system browser.
class Browser {
public:
    virtual ~Browser() = default;
    // True when the browser was asked to open the address. Only http and https addresses
    // are opened; anything else (file:, custom schemes) is refused with false.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;

    static bool isWebAddress(const QUrl &url);
};

// The desktop's default browser (QDesktopServices).
class DesktopBrowser : public Browser {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};

// Records what would have been opened; answers with a set result.
class RecordingBrowser : public Browser {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;

    void setResult(bool opens) { m_result = opens; }
    const QList<QUrl> &opened() const { return m_opened; }

private:
    QList<QUrl> m_opened;
    bool m_result = true;
};

} // namespace zelvora::platform
