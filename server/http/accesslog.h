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
};

class AccessLog : public QObject {
    Q_OBJECT
public:
    // Writes to standard error until openFile() succeeds.
    explicit AccessLog(QObject *parent = nullptr);
    ~AccessLog() override;

    // Appends to `path` from now on; false with `error` set when it can't be opened.
    bool openFile(const QString &path, QString *error);
    // "2024-05-17T18:30:00.250 POST /group 200 0.4 ms", local time.
    void append(const RequestLogEntry &entry);
    void flush();

    static constexpr int kFlushIntervalMs = 200;
    static constexpr qsizetype kFlushBytes = 64 * 1024;

private:
    QFile m_out;
    QByteArray m_buffer;
    QTimer m_timer;
    qint64 m_second = -1;
    QByteArray m_secondText;
};

} // namespace zelvora::server::http
