/*
 * A client for the hardening tests that talks to the server over a bare QTcpSocket, so a test can
 * send bytes no HTTP or websocket library would produce. open connects, optionally from a chosen
 * loopback address. send writes raw bytes. readResponse and upgradeToWebSocket both read into
 * m_buffer, and whatever arrives after one answer is kept there for the next read. webSocketFrame
 * and statusOf are free helpers that build client frames and read the status code.
 */
#include "rawpeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QtEndian>

namespace zelvora::test {

// Binding before connecting makes the server see `source` as the peer address, which is how tests
// get separate per-address allowances. A failed bind returns false without connecting.
bool RawPeer::open(quint16 port, const QHostAddress &source) {
    if (!source.isNull() && !m_socket.bind(source))
        return false;
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(5000);
}

void RawPeer::send(QByteArrayView bytes) {
    m_socket.write(bytes.data(), bytes.size());
    m_socket.flush();
}

// Parses the head lowercased, so Content-Length is found in any case. The offset 17 is the length
// of "\r\ncontent-length:". Example: head "http/1.1 200 ok\r\ncontent-length: 5" gives 5, and the
// response ends 5 bytes after the blank line. Without the header the length is 0, so only the head
// is returned.
QByteArray RawPeer::readResponse(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        m_buffer += m_socket.readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = m_buffer.first(headEnd).toLower();
            const qsizetype at = head.indexOf("\r\ncontent-length:");
            const qint64 length =
                at < 0 ? 0 : head.mid(at + 17, head.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong();
            if (m_buffer.size() >= headEnd + 4 + length) {
                const QByteArray response = m_buffer.first(headEnd + 4 + length);
                m_buffer.remove(0, response.size());
                return response;
            }
        }
        // Returns empty only once the connection is gone and no bytes are waiting, so a response
        // sent just before the close is still read.
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
            return {};
        m_socket.waitForReadyRead(50);
    }
    return {};
}

// Reading drains incoming data so the socket notices the close. processEvents lets the socket's
// state change be delivered between waits.
bool RawPeer::waitClosed(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        m_socket.readAll();
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        m_socket.waitForReadyRead(50);
        QCoreApplication::processEvents();
    }
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool RawPeer::upgradeToWebSocket() {
    send("GET /v1/websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000 && !m_buffer.contains("\r\n\r\n")) {
        m_socket.waitForReadyRead(50);
        m_buffer += m_socket.readAll();
    }
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Only a 101 status counts as upgraded. The head is removed either way, and any frame bytes
    // that came with it stay in m_buffer.
    const bool upgraded = m_buffer.startsWith("HTTP/1.1 101");
    m_buffer.remove(0, end + 4);
    return upgraded;
}

// Builds the header as in the websocket RFC: first byte FIN plus opcode. The length uses 7 bits
// below 126, a 126 marker with 16 bits up to 0xFFFF, and otherwise 127 with 64 bits, both
// big-endian. Example: a masked 200-byte payload gives 0xFE, 0x00, 0xC8.
QByteArray webSocketFrame(quint8 opcode, QByteArrayView payload, bool masked) {
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const quint8 maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        frame.append(char(maskBit | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.append(char(maskBit | 126));
        const quint16 length = qToBigEndian(quint16(payload.size()));
        frame.append(reinterpret_cast<const char *>(&length), 2);
    } else {
        frame.append(char(maskBit | 127));
        const quint64 length = qToBigEndian(quint64(payload.size()));
        frame.append(reinterpret_cast<const char *>(&length), 8);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked)
        frame.append(key, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    if (masked) {
        // Masking XORs each payload byte with the fixed key, cycling every four bytes from the
        // payload's start.
        for (qsizetype i = start; i < frame.size(); ++i)
            frame[i] = char(frame[i] ^ key[(i - start) % 4]);
    }
    return frame;
}

// "HTTP/1.1 404 Not Found" yields mid(9, 3) == "404". An empty response, as after a timeout,
// yields 0.
int statusOf(const QByteArray &response) {
    if (!response.startsWith("HTTP/1."))
        return 0;
    return response.mid(9, 3).toInt();
}

} // namespace zelvora::test
