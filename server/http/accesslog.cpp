#include "http/accesslog.h"

#include <QDateTime>

#include <cstdio>

namespace zelvora::server::http {

AccessLog::AccessLog(QObject *parent)
    : QObject(parent) {
    m_out.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AccessLog::flush);
}

AccessLog::~AccessLog() {
    flush();
}

bool AccessLog::openFile(const QString &path, QString *error) {
    flush();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot open the access log %1: %2").arg(path, file.errorString());
        return false;
    }
    m_out.close();
    m_out.setFileName(path);
    return m_out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void AccessLog::append(const RequestLogEntry &entry) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != m_second) {
        m_second = now / 1000;
        m_secondText =
            QDateTime::fromMSecsSinceEpoch(m_second * 1000).toString(u"yyyy-MM-ddTHH:mm:ss").toLatin1();
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d ", int(now % 1000));
    char duration[32];
    std::snprintf(duration, sizeof duration, " %d %.1f ms\n", entry.status, entry.durationMs);
    m_buffer += m_secondText;
    m_buffer += fraction;
    m_buffer += entry.method;
    m_buffer += ' ';
    m_buffer += entry.path.toUtf8();
    m_buffer += duration;
    if (m_buffer.size() >= kFlushBytes)
        flush();
    else if (!m_timer.isActive())
        m_timer.start(kFlushIntervalMs);
}

void AccessLog::flush() {
    m_timer.stop();
    if (m_buffer.isEmpty())
        return;
    m_out.write(m_buffer);
    m_buffer.clear();
}

} // namespace zelvora::server::http
