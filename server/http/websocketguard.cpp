#include "http/websocketguard.h"

#include <QTimer>

#include <cstring>
#include <unistd.h>

namespace zelvora::server::http {

namespace {

// How long a refused connection may take to flush its close frame.
constexpr int kRefusalGraceMs = 2000;

// A socket on a duplicate of the connection's descriptor that reads nothing from the network:
// its bytes are only those given to it. Writes, the peer's address and the state are the socket's
// own. Opened unbuffered, so that every read goes through readData.
class FedSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;

    void give(QByteArrayView bytes) {
        if (!isOpen())
            return;
        if (m_offset > 0 && m_offset >= m_pending.size() / 2) {
            m_pending.remove(0, m_offset);
            m_offset = 0;
        }
        m_pending.append(bytes);
        Q_EMIT readyRead();
    }
    // Once closed, nothing is left to read: the websocket layer must not wait on given bytes.
    qint64 bytesAvailable() const override { return isOpen() ? QIODevice::bytesAvailable() + unread() : 0; }
    bool canReadLine() const override {
        return isOpen() && (QIODevice::canReadLine() || m_pending.indexOf('\n', m_offset) >= 0);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 count = std::min(maxSize, unread());
        if (count > 0)
            std::memcpy(data, m_pending.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }

private:
    qint64 unread() const { return m_pending.size() - m_offset; }

    QByteArray m_pending;
    qsizetype m_offset = 0;
};

} // namespace

bool ClientFrameChecker::take(QByteArrayView bytes, QByteArray &out) {
    qsizetype at = 0;
    while (m_fault == Fault::None && at < bytes.size()) {
        const auto byte = quint8(bytes[at]);
        switch (m_stage) {
        case Stage::First: {
            ++at;
            const int opcode = byte & 0x0f;
            m_final = byte & 0x80;
            m_control = opcode >= 0x8;
            m_continuation = opcode == 0x0;
            // Fragments are gathered; anything out of order goes on as it is, for the websocket
            // layer to refuse.
            m_gathered = !m_control && (m_continuation ? m_inMessage : !m_final && !m_inMessage);
            if (m_gathered && !m_continuation) {
                m_inMessage = true;
                m_messageOpcode = opcode;
                m_message.clear();
            }
            m_head = QByteArray(1, char(byte));
            m_stage = Stage::Second;
            break;
        }
        case Stage::Second: {
            ++at;
            m_head.append(char(byte));
            if (!(byte & 0x80)) {
                m_fault = Fault::Unmasked;
                break;
            }
            const int length = byte & 0x7f;
            m_length = 0;
            if (length == 126 || length == 127) {
                m_need = length == 126 ? 2 : 8;
                m_stage = Stage::Length;
            } else {
                m_length = quint64(length);
                frameLengthKnown();
            }
            break;
        }
        case Stage::Length:
            ++at;
            m_head.append(char(byte));
            m_length = (m_length << 8) | byte;
            if (--m_need == 0)
                frameLengthKnown();
            break;
        case Stage::Mask:
            ++at;
            m_head.append(char(byte));
            m_mask[4 - m_need] = byte;
            if (--m_need == 0) {
                if (!m_gathered)
                    out.append(m_head);
                m_payloadOffset = 0;
                if (m_remaining > 0)
                    m_stage = Stage::Payload;
                else
                    frameEnded(out);
            }
            break;
        case Stage::Payload: {
            const qsizetype count = qsizetype(std::min<quint64>(m_remaining, quint64(bytes.size() - at)));
            const QByteArrayView payload = bytes.sliced(at, count);
            if (m_gathered) {
                for (const char c : payload)
                    m_message.append(char(quint8(c) ^ m_mask[m_payloadOffset++ % 4]));
            } else {
                out.append(payload);
            }
            at += count;
            m_remaining -= quint64(count);
            if (m_remaining == 0)
                frameEnded(out);
            break;
        }
        }
    }
    return m_fault == Fault::None;
}

void ClientFrameChecker::frameLengthKnown() {
    m_remaining = m_length;
    m_need = 4;
    m_stage = Stage::Mask;
    if (m_control)
        return; // control frames may come between the fragments of a message
    if (!m_continuation)
        m_messageBytes = 0;
    m_messageBytes += std::min(m_length, m_maxMessageBytes + 1);
    if (m_messageBytes > m_maxMessageBytes)
        m_fault = Fault::TooLarge;
}

void ClientFrameChecker::frameEnded(QByteArray &out) {
    m_stage = Stage::First;
    if (!m_gathered || !m_final)
        return;
    // The whole message as one final frame, masked with a zero key.
    m_inMessage = false;
    out.append(char(0x80 | m_messageOpcode));
    const quint64 size = quint64(m_message.size());
    if (size < 126) {
        out.append(char(0x80 | size));
    } else {
        const int lengthBytes = size <= 0xffff ? 2 : 8;
        out.append(char(0x80 | (lengthBytes == 2 ? 126 : 127)));
        for (int i = lengthBytes - 1; i >= 0; --i)
            out.append(char((size >> (8 * i)) & 0xff));
    }
    out.append(4, '\0');
    out.append(m_message);
    m_message.clear();
}

QTcpSocket *WebSocketGuard::guard(QTcpSocket *network, qsizetype headSize, qint64 maxMessageBytes) {
    const int descriptor = ::dup(int(network->socketDescriptor()));
    if (descriptor < 0)
        return nullptr;
    auto *guarded = new FedSocket;
    if (!guarded->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                      QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        ::close(descriptor);
        delete guarded;
        return nullptr;
    }
    auto *guard = new WebSocketGuard(network, guarded, maxMessageBytes);
    const QByteArray unread = network->readAll();
    guarded->give(QByteArrayView(unread).first(std::min(headSize, unread.size())));
    if (unread.size() > headSize)
        guard->pass(unread.mid(headSize));
    return guarded;
}

WebSocketGuard::WebSocketGuard(QTcpSocket *network, QTcpSocket *guarded, qint64 maxMessageBytes)
    : QObject(network)
    , m_network(network)
    , m_guarded(guarded)
    , m_checker(maxMessageBytes) {
    connect(network, &QTcpSocket::readyRead, this, &WebSocketGuard::onNetworkData);
    // The peer is gone: so is the websocket's connection.
    connect(network, &QTcpSocket::disconnected, this, [this] {
        if (m_guarded)
            m_guarded->abort();
    });
    // The websocket layer is done: the connection closes once its last bytes are written, and the
    // network socket (with whatever else lives on it) goes too.
    const auto release = [network] {
        network->disconnectFromHost();
        network->deleteLater();
    };
    connect(guarded, &QTcpSocket::disconnected, network, release);
    connect(guarded, &QObject::destroyed, network, release);
}

void WebSocketGuard::onNetworkData() {
    const QByteArray bytes = m_network->readAll();
    if (!m_refused)
        pass(bytes);
}

void WebSocketGuard::pass(const QByteArray &bytes) {
    if (!m_guarded)
        return;
    QByteArray checked;
    if (!m_checker.take(bytes, checked)) {
        refuse();
        return;
    }
    if (!checked.isEmpty())
        static_cast<FedSocket *>(m_guarded.data())->give(checked);
}

void WebSocketGuard::refuse() {
    m_refused = true;
    // Close, status 1002 (protocol error) or 1009 (message too big), unmasked as a server's
    // frames are.
    static const QByteArray protocolError("\x88\x02\x03\xea", 4);
    static const QByteArray tooBig("\x88\x02\x03\xf1", 4);
    m_guarded->write(m_checker.fault() == ClientFrameChecker::Fault::TooLarge ? tooBig : protocolError);
    m_guarded->disconnectFromHost();
    QTimer::singleShot(kRefusalGraceMs, m_guarded, [guarded = m_guarded] {
        if (guarded)
            guarded->abort();
    });
}

} // namespace zelvora::server::http
