#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

namespace zelvora::server::http {

// Follows a client's websocket byte stream and tells whether every frame so far is masked, as a
// client's must be, and no message (its fragments together) is larger than a limit. It also hands
// on the stream with each fragmented message joined into one frame: the websocket layer decodes
// each fragment's text on its own and would refuse a character split between two.
class ClientFrameChecker {
public:
    enum class Fault { None, Unmasked, TooLarge };

    explicit ClientFrameChecker(qint64 maxMessageBytes = 64 * 1024)
        : m_maxMessageBytes(quint64(maxMessageBytes)) {}
    // Takes the next bytes of the stream and appends to `out` what may go on; false from the first
    // faulty frame on.
    bool take(QByteArrayView bytes, QByteArray &out);
    Fault fault() const { return m_fault; }

private:
    enum class Stage { First, Second, Length, Mask, Payload };
    // A frame's length is known: a data frame adds it to its message.
    void frameLengthKnown();
    void frameEnded(QByteArray &out);

    quint64 m_maxMessageBytes;
    Stage m_stage = Stage::First;
    int m_need = 0;
    bool m_final = false;
    bool m_control = false;
    bool m_continuation = false;
    quint64 m_length = 0;
    quint64 m_remaining = 0;
    quint64 m_messageBytes = 0;
    Fault m_fault = Fault::None;
    // The frame's head as read, its mask, and whether its payload is gathered into m_message
    // (a fragment) rather than handed on.
    QByteArray m_head;
    quint8 m_mask[4] = {};
    quint64 m_payloadOffset = 0;
    bool m_gathered = false;
    // The fragmented message under way: its opcode and its unmasked payload so far.
    bool m_inMessage = false;
    int m_messageOpcode = 0;
    QByteArray m_message;
};

// Stands between an upgraded connection and the websocket layer, which takes frames from a socket
// and never checks their mask bit. The network socket is read here and its bytes are checked as
// they arrive; the websocket layer gets a second socket on the same connection that yields only the
// checked bytes and writes straight to the connection. An unmasked frame is answered with a
// protocol-error close, a message over the limit with a too-large close, and the connection ends.
//
// Lives as a child of the network socket, which is deleted once the websocket layer is done with
// the connection.
class WebSocketGuard : public QObject {
public:
    // Takes over `network`, whose unread bytes begin with a handshake head of `headSize` bytes, and
    // returns the socket to hand to the websocket layer; null when no second socket can be opened.
    static QTcpSocket *guard(QTcpSocket *network, qsizetype headSize, qint64 maxMessageBytes);

private:
    WebSocketGuard(QTcpSocket *network, QTcpSocket *guarded, qint64 maxMessageBytes);
    void pass(const QByteArray &bytes);
    void onNetworkData();
    void refuse();

    QTcpSocket *m_network;
    QPointer<QTcpSocket> m_guarded;
    ClientFrameChecker m_checker;
    bool m_refused = false;
};

} // namespace zelvora::server::http
