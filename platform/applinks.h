#pragma once

#include <QObject>
#include <QUrl>

#include <optional>

namespace zelvora::platform {

// Links that open the app: the one it was started with, the latest one, and a stream
// (linkReceived) of links that reach it while it runs.
class AppLinks : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<QUrl> initialLink() const = 0;
    virtual std::optional<QUrl> latestLink() const = 0;

Q_SIGNALS:
    void linkReceived(const QUrl &link);
};

// Links set by a test.
class MemoryAppLinks : public AppLinks {
    Q_OBJECT
public:
    using AppLinks::AppLinks;

    std::optional<QUrl> initialLink() const override { return m_initial; }
    std::optional<QUrl> latestLink() const override { return m_latest; }

    void setInitialLink(const QUrl &link) {
        m_initial = link;
        m_latest = link;
    }
    // Delivers a link as if it arrived while the app runs.
    void deliver(const QUrl &link) {
        m_latest = link;
        Q_EMIT linkReceived(link);
    }

private:
    std::optional<QUrl> m_initial;
    std::optional<QUrl> m_latest;
};

} // namespace zelvora::platform
