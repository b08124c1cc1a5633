#pragma once
// A TCP proxy on loopback in front of a server, which drops connections part-way: the n-th
// connection it accepts is cut (both sides reset) once the client has sent the n-th limit's bytes
// through it; connections past the list pass untouched.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

namespace zelvora::test {

class CuttingProxy : public QObject {
public:
    CuttingProxy(quint16 targetPort, QList<qint64> cutAfterBytes);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // Connections cut so far.
    int cuts() const { return m_cuts; }
    // Everything clients sent that went on to the server, in order.
    const QByteArray &forwarded() const { return m_forwarded; }

private:
    void accept();

    QTcpServer m_server;
    quint16 m_targetPort;
    QList<qint64> m_limits;
    int m_accepted = 0;
    int m_cuts = 0;
    QByteArray m_forwarded;
};

} // namespace zelvora::test
