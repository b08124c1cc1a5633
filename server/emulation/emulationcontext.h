#pragma once

#include "http/serversettings.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

#include <functional>

namespace zelvora::server::emulation {

// What every emulated service shares: the settings, the public origin and the clock.
struct EmulationContext {
    ServerSettings settings;
    // Where clients reach this server; known once it is bound to its port.
    QUrl origin;
    // Milliseconds since the Unix epoch; replaceable so that tests can move time.
    std::function<qint64()> nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };

    QString dataPath(const QString &relative) const { return QDir(settings.dataDir).filePath(relative); }
    // An absolute address of this server for `path` (and an optional query).
    QUrl url(const QString &path) const {
        QUrl result = origin;
        result.setPath(path);
        return result;
    }
};

} // namespace zelvora::server::emulation
