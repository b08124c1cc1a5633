/*
 * Makes one process per instance name the running instance and lets later starts pass their
 * command-line link to it. start takes a lock file named after the instance. The winner listens on
 * a local socket of the same name; a loser connects through handOver, sends one line and waits for
 * the "OK" reply. readMessages checks each received line, updates the latest link and emits the
 * signals. m_role caches the outcome.
 */
#include "singleinstanceapplinks.h"

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>

namespace zelvora::platform {

Q_LOGGING_CATEGORY(lcAppLinks, "zelvora.platform.applinks")

namespace {

using namespace std::chrono_literals;

// One line per message: "LINK <encoded url>" or "START"; the running instance answers
// "OK" to each.
const QByteArray LinkCommand = QByteArrayLiteral("LINK ");
const QByteArray StartCommand = QByteArrayLiteral("START");
const QByteArray Acknowledgement = QByteArrayLiteral("OK\n");
// Limit on one message: a peer that buffers more than this without ending a line is cut off.
constexpr qint64 MaxMessageLength = 64 * 1024;

} // namespace

SingleInstanceAppLinks::SingleInstanceAppLinks(QString instanceName, const QStringList &arguments,
                                               QStringList schemes, QObject *parent)
    : AppLinks(parent)
    , m_instanceName(std::move(instanceName)) {
    for (const QString &scheme : schemes) {
        m_schemes.append(scheme.toLower());
    }
    m_initial = linkFromArguments(arguments, m_schemes);
    m_latest = m_initial;
}

SingleInstanceAppLinks::~SingleInstanceAppLinks() = default;

std::optional<QUrl> SingleInstanceAppLinks::linkFromArguments(const QStringList &arguments,
                                                              const QStringList &schemes) {
    // Index 0 is the program itself. A plain path has no scheme and "C:\dir" has the one-letter
    // scheme "c", so neither is taken.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i).trimmed();
        if (argument.startsWith(QLatin1Char('-'))) {
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        // A scheme of one letter is a Windows drive ("C:\..."), not a link.
        if (url.isValid() && url.scheme().size() > 1 &&
            schemes.contains(url.scheme().toLower(), Qt::CaseInsensitive)) {
            return url;
        }
    }
    return std::nullopt;
}

QString SingleInstanceAppLinks::defaultInstanceName(const QString &appId) {
    const QByteArray user = QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256);
    // Example: appId "zelvora" gives "zelvora-" followed by the first 16 hex digits of the SHA-256
    // of the home path, so users with different home folders get different names.
    return appId + QLatin1Char('-') + QString::fromLatin1(user.toHex().left(16));
}

std::optional<QUrl> SingleInstanceAppLinks::acceptedLink(const QUrl &url) const {
    if (url.isValid() && m_schemes.contains(url.scheme().toLower())) {
        return url;
    }
    return std::nullopt;
}

QCoro::Task<SingleInstanceAppLinks::Role>
SingleInstanceAppLinks::start(std::chrono::milliseconds handOverTimeout) {
    // A second call returns the first outcome without touching the lock or socket again.
    if (m_role) {
        co_return *m_role;
    }
    // The lock decides who runs: it is released when its process ends, even by a crash.
    m_lock = std::make_unique<QLockFile>(
        QDir(QDir::tempPath()).filePath(m_instanceName + QStringLiteral(".lock")));
    m_lock->setStaleLockTime(0);
    // Zero wait: when another process holds the lock, this start is handed over at once instead of
    // blocking.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        const Role role = co_await handOver(handOverTimeout);
        m_role = role;
        co_return role;
    }

    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_instanceName); // a socket left behind by a crashed instance
    // A failure to listen does not change the role: this process still runs but receives no
    // hand-overs.
    if (m_server->listen(m_instanceName)) {
        connect(m_server.get(), &QLocalServer::newConnection, this,
                &SingleInstanceAppLinks::acceptConnection);
    } else {
        qCWarning(lcAppLinks) << "Links from later starts will not arrive:" << m_server->errorString();
    }
    m_role = Role::Primary;
    co_return Role::Primary;
}

QCoro::Task<SingleInstanceAppLinks::Role>
SingleInstanceAppLinks::handOver(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The running instance may hold the lock a moment before it listens: retry until the deadline.
    for (;;) {
        socket.connectToServer(m_instanceName);
        if (socket.state() == QLocalSocket::ConnectingState) {
            co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(deadline.remainingTime()));
        }
        if (socket.state() == QLocalSocket::ConnectedState) {
            break;
        }
        socket.abort();
        if (deadline.hasExpired()) {
            co_return Role::Unreachable;
        }
        co_await QCoro::sleepFor(50ms);
    }

    // The start-up link is sent if there is one, otherwise START, so the running instance comes to
    // the front either way.
    const QByteArray message =
        (m_initial ? LinkCommand + m_initial->toEncoded() : StartCommand) + QByteArrayLiteral("\n");
    socket.write(message);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState) {
            co_return Role::Unreachable;
        }
        co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(deadline.remainingTime()));
    }
    // readLine keeps the newline, so only exactly "OK\n" counts; any other reply, or a socket
    // closed without one, gives Unreachable.
    co_return socket.readLine() == Acknowledgement ? Role::HandedOver : Role::Unreachable;
}

void SingleInstanceAppLinks::acceptConnection() {
    // Each socket is read at once because data may already have arrived before readyRead was
    // connected; it is deleted later, once its peer disconnects.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessages(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readMessages(socket);
    }
}

void SingleInstanceAppLinks::readMessages(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(MaxMessageLength).trimmed();
        if (line.startsWith(LinkCommand)) {
            // Only a valid URL with an accepted scheme is acted on; otherwise the connection is
            // dropped without an answer, which the sender reports as Unreachable.
            const auto link = acceptedLink(QUrl::fromEncoded(line.mid(LinkCommand.size()), QUrl::StrictMode));
            if (!link) {
                qCWarning(lcAppLinks) << "Ignored a handed-over link of an unexpected form";
                socket->abort();
                return;
            }
            socket->write(Acknowledgement);
            // m_latest is set before the signals, so handlers that read latestLink already see
            // this link.
            m_latest = *link;
            Q_EMIT activationRequested();
            Q_EMIT linkReceived(*link);
        } else if (line == StartCommand) {
            socket->write(Acknowledgement);
            Q_EMIT activationRequested();
        } else {
            socket->abort();
            return;
        }
    }
    if (socket->bytesAvailable() > MaxMessageLength) {
        socket->abort();
    }
}

} // namespace zelvora::platform
