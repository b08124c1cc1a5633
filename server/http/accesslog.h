#pragma once
// The request log, kept off the request path: lines collect in memory and leave in one write every
// few hundred milliseconds (sooner when the buffer fills, and on destruction), to standard error or
// to a file.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

namespace zelvora::server::http {

// One finished request, as the request log sees it: never the query string, never a body.
struct RequestLogEntry {
    QByteArray method;
    QString path;
    int status = 0;
    double durationMs = 0;
    // The pattern of the route that served it ("/group"), "-" for none; set by the endpoint.
    QString route;
};

// How log lines look: one JSON object each, or text; and whether they carry their own time (the
// systemd journal stamps every line itself).
struct LogStyle {
    bool json = false;
    bool timestamps = true;
};

// Whether standard error is the systemd journal's stream (its JOURNAL_STREAM names that file).
bool stderrIsJournal();
// Formats the process's messages (qInfo, qWarning, …) in `style`.
void installMessageStyle(LogStyle style);

class AccessLog : public QObject {
    Q_OBJECT
public:
    // Writes to standard error until openFile() succeeds.
    explicit AccessLog(QObject *parent = nullptr);
    ~AccessLog() override;

    // Appends to `path` from now on; false with `error` set when it can't be opened.
    bool openFile(const QString &path, QString *error);
    void setStyle(LogStyle style) { m_style = style; }
    // "2024-05-17T18:30:00.250 POST /group 200 0.4 ms", local time; or as JSON:
    // {"time":"2024-05-17T16:30:00.250Z","level":"info","requestId":"…","method":"POST",
    //  "route":"/group","status":200,"durationMs":0.4}
    void append(const RequestLogEntry &entry);
    void flush();

    static constexpr int kFlushIntervalMs = 200;
    static constexpr qsizetype kFlushBytes = 64 * 1024;

private:
    // Writes now when the buffer is full, else within kFlushIntervalMs.
    void scheduleFlush();

    QFile m_out;
    QByteArray m_buffer;
    QTimer m_timer;
    qint64 m_second = -1;
    QByteArray m_secondText;
    LogStyle m_style;
    // Request ids: this process's random prefix and a count.
    QByteArray m_idPrefix;
    quint64 m_requests = 0;
};

} // namespace zelvora::server::http
