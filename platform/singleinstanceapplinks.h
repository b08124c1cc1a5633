#pragma once

#include "applinks.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace zelvora::platform {

// App links of a desktop app that runs once per user: the start-up link comes from the
// command line; a second instance hands its link (or just its start) to the running one
// over a local socket and exits.
class SingleInstanceAppLinks : public AppLinks {
    Q_OBJECT
public:
    enum class Role {
        Primary,     // this process is the running instance and receives later links
        HandedOver,  // another instance runs and took this start (and its link); exit
        Unreachable, // another instance holds the lock but did not answer in time
    };
    Q_ENUM(Role)

    // instanceName identifies the app for one user (see defaultInstanceName); arguments
    // are the process's command line; links are accepted only with one of the schemes.
    SingleInstanceAppLinks(QString instanceName, const QStringList &arguments,
                           QStringList schemes = {QStringLiteral("zelvora")}, QObject *parent = nullptr);
    ~SingleInstanceAppLinks() override;

    // Becomes the running instance, or hands this start over to the one that runs.
    QCoro::Task<Role> start(std::chrono::milliseconds handOverTimeout = std::chrono::seconds(5));
    std::optional<Role> role() const { return m_role; }

    std::optional<QUrl> initialLink() const override { return m_initial; }
    std::optional<QUrl> latestLink() const override { return m_latest; }

    // The first argument that is a link with one of the schemes ("--settings FILE",
    // paths and drive letters are not links).
    static std::optional<QUrl> linkFromArguments(const QStringList &arguments, const QStringList &schemes);
    // A name private to this user and this app (the local socket and the lock file use it).
    static QString defaultInstanceName(const QString &appId);

Q_SIGNALS:
    // A second instance was started (with or without a link): time to come to the front.
    void activationRequested();

private:
    void acceptConnection();
    void readMessages(QLocalSocket *socket);
    QCoro::Task<Role> handOver(std::chrono::milliseconds timeout);
    std::optional<QUrl> acceptedLink(const QUrl &url) const;

    QString m_instanceName;
    QStringList m_schemes;
    std::optional<QUrl> m_initial;
    std::optional<QUrl> m_latest;
    std::optional<Role> m_role;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace zelvora::platform
