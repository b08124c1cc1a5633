#pragma once
// A raw TCP peer of zelvora-server, for what a well-behaved client never sends: partial heads,
// conflicting framing, websocket frames written by hand, sockets that stop reading.

#include <QByteArray>
#include <QTcpSocket>

namespace zelvora::test {

class RawPeer {
public:
    /// Connects to 127.0.0.1:`port` from `source` (any loopback address); false when that fails
    /// within 5 s.
    bool open(quint16 port, const QHostAddress &source = {});
    void send(QByteArrayView bytes);
    /// Reads one HTTP response (head and Content-Length body); empty on timeout or close.
    QByteArray readResponse(int timeoutMs = 5000);
    /// True once the server has closed the connection, false if it is still open after `timeoutMs`.
    bool waitClosed(int timeoutMs);
    /// Stops taking bytes from the network: what the server sends piles up on its side.
    void stopReading() { m_socket.setReadBufferSize(1); }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    /// Sends a websocket handshake for /v1/websocket and reads the answer; true on 101.
    bool upgradeToWebSocket();

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

/// One websocket frame with FIN set; masked (as a client must) unless told otherwise.
QByteArray webSocketFrame(quint8 opcode, QByteArrayView payload, bool masked = true);

/// The HTTP status of a response's first line, 0 when there is none.
int statusOf(const QByteArray &response);

} // namespace zelvora::test
