/*
 * Accepts each client on the listening socket, opens a matching upstream socket to the target
 * port, and relays bytes both ways. Each connection's outgoing bytes are counted; once its limit
 * is reached, the data is truncated to the limit, forwarded, and both sockets are aborted. Limits
 * are taken in accept order, and connections past the list get -1 and are never cut.
 */
#include "cuttingproxy.h"

#include <QTcpSocket>

namespace zelvora::test {

CuttingProxy::CuttingProxy(quint16 targetPort, QList<qint64> cutAfterBytes)
    : m_targetPort(targetPort)
    , m_limits(std::move(cutAfterBytes)) {
    connect(&m_server, &QTcpServer::newConnection, this, &CuttingProxy::accept);
}

bool CuttingProxy::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void CuttingProxy::accept() {
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // E.g. limits {10, 0}: the first connection is cut at 10 bytes, the second at its first
        // read with nothing forwarded, the third never.
        const qint64 limit = m_accepted < m_limits.size() ? m_limits[m_accepted] : -1;
        ++m_accepted;
        // Parented to the client, so the upstream socket is deleted along with it.
        auto *upstream = new QTcpSocket(client);
        // The counter lives on the heap so the readyRead lambda's copies share one count; it is
        // freed when the client object is destroyed.
        auto *sent = new qint64(0);
        connect(client, &QObject::destroyed, [sent] { delete sent; });
        // Written while still connecting, the bytes wait in the socket's buffer.
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);

        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, limit, sent] {
            QByteArray data = client->readAll();
            // Reaching the limit exactly also cuts: limit 10, 6 already sent, 4 arrive gives 10 >=
            // 10, so all 4 go on and the connection is cut.
            const bool cut = limit >= 0 && *sent + data.size() >= limit;
            if (cut)
                data.truncate(limit - *sent);
            *sent += data.size();
            m_forwarded += data;
            upstream->write(data);
            if (cut) {
                ++m_cuts;
                upstream->flush();
                upstream->abort();
                client->abort();
                client->deleteLater();
            }
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

} // namespace zelvora::test
