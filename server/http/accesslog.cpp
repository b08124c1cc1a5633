/*
 * Controls how the process writes its log lines to stderr and how HTTP requests are logged.
 * installMessageStyle routes Qt's messages either through a handler that writes one compact JSON
 * object per line, or through a plain pattern with optional timestamps. AccessLog collects one
 * line per request in a buffer and writes it to stderr or an appended file. It writes once the
 * buffer reaches kFlushBytes, when a single-shot timer fires, or when the object is destroyed.
 * stderrIsJournal tells whether stderr is the systemd journal's stream.
 */
#include "http/accesslog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimeZone>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace zelvora::server::http {

// JOURNAL_STREAM holds "device:inode"; stderr is the journal only when both numbers match what
// fstat reports for descriptor 2. A missing or leading colon gives false.
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat info {};
    if (colon <= 0 || ::fstat(2, &info) != 0)
        return false;
    return stream.left(colon).toULongLong() == quint64(info.st_dev) &&
           stream.mid(colon + 1).toULongLong() == quint64(info.st_ino);
}

namespace {

// Set by installMessageStyle and read by writeJsonMessage for the timestamps flag.
LogStyle g_messageStyle;

const char *levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

void writeJsonMessage(QtMsgType type, const QMessageLogContext &, const QString &message) {
    QJsonObject line{{QStringLiteral("level"), QLatin1String(levelName(type))},
                     {QStringLiteral("message"), message}};
    if (g_messageStyle.timestamps)
        line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // Written and flushed at once, so no message is lost if the process stops.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void installMessageStyle(LogStyle style) {
    g_messageStyle = style;
    if (style.json) {
        qInstallMessageHandler(writeJsonMessage);
        return;
    }
    // Restores Qt's default handler so the pattern below applies; warnings and errors get a
    // prefix, while debug and info lines do not.
    qInstallMessageHandler(nullptr);
    const QString levels =
        QStringLiteral("%{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}");
    qSetMessagePattern(style.timestamps ? QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} ") + levels
                                        : levels);
}

AccessLog::AccessLog(QObject *parent)
    : QObject(parent)
    , m_idPrefix(QByteArray::number(QRandomGenerator::system()->generate() | 0x10000000u, 16)) {
    m_out.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AccessLog::flush);
}

AccessLog::~AccessLog() {
    flush();
}

// The file is first opened on its own, so a failure leaves the current output in place and fills
// *error. Pending lines are flushed to the old output first.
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
    if (m_style.json) {
        QJsonObject line{{QStringLiteral("level"), QStringLiteral("info")},
                         {QStringLiteral("requestId"),
                          QString::fromLatin1(m_idPrefix + '-' + QByteArray::number(++m_requests, 16))},
                         {QStringLiteral("method"), QString::fromLatin1(entry.method)},
                         {QStringLiteral("route"), entry.route.isEmpty() ? QStringLiteral("-") : entry.route},
                         {QStringLiteral("status"), entry.status},
                         {QStringLiteral("durationMs"), std::round(entry.durationMs * 1000) / 1000}};
        if (m_style.timestamps)
            line.insert(QStringLiteral("time"),
                        QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc()).toString(Qt::ISODateWithMs));
        m_buffer += QJsonDocument(line).toJson(QJsonDocument::Compact);
        m_buffer += '\n';
        scheduleFlush();
        return;
    }
    // The seconds part of the local-time timestamp is formatted only when the second changes, and
    // requests within the same second reuse it.
    if (now / 1000 != m_second) {
        m_second = now / 1000;
        m_secondText =
            QDateTime::fromMSecsSinceEpoch(m_second * 1000).toString(u"yyyy-MM-ddTHH:mm:ss").toLatin1();
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d ", int(now % 1000));
    char duration[32];
    // The text form logs the raw path, not the route, followed by status and duration, for example
    // "GET /download 200 3.2 ms".
    std::snprintf(duration, sizeof duration, " %d %.1f ms\n", entry.status, entry.durationMs);
    if (m_style.timestamps) {
        m_buffer += m_secondText;
        m_buffer += fraction;
    }
    m_buffer += entry.method;
    m_buffer += ' ';
    m_buffer += entry.path.toUtf8();
    m_buffer += duration;
    scheduleFlush();
}

void AccessLog::scheduleFlush() {
    // A full buffer is written at once; otherwise a running timer is not restarted, so no line
    // waits longer than kFlushIntervalMs.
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
