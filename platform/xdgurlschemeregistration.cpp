/*
 * Registers the app as the handler of its URL scheme on a freedesktop desktop. It writes a hidden
 * desktop entry for the executable into the applications folder under the data home, then makes
 * that entry the default for x-scheme-handler/<scheme>. It does that through xdg-mime, or, if that
 * is missing or fails, by editing mimeapps.list in the config home itself. Files are rewritten
 * only when their content changes, and every failure ends as a warning in ensureRegistered.
 */
#include "xdgurlschemeregistration.h"

#include <QCoro/QCoroProcess>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelvora::platform {

namespace {

using namespace std::chrono_literals;

bool writeIfChanged(const QString &path, const QByteArray &content, QString *error) {
    QFile existing(path);
    // When the same content is already on disk nothing is written, so repeated start-ups leave the
    // file alone.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) {
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

XdgUrlSchemeRegistration::XdgUrlSchemeRegistration(QString scheme, QString executablePath,
                                                   QString applicationName, QString dataHome,
                                                   QString configHome)
    : m_scheme(std::move(scheme))
    , m_executablePath(std::move(executablePath))
    , m_applicationName(std::move(applicationName))
    , m_dataHome(dataHome.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                    : std::move(dataHome))
    , m_configHome(configHome.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                       : std::move(configHome)) {}

QString XdgUrlSchemeRegistration::desktopFileName() const {
    // Not "<app>.desktop": a packaged entry of that name must not be shadowed.
    return m_scheme + QStringLiteral("-url-handler.desktop");
}

QString XdgUrlSchemeRegistration::desktopFilePath() const {
    return QDir(m_dataHome).filePath(QStringLiteral("applications/") + desktopFileName());
}

QString XdgUrlSchemeRegistration::execLine(const QString &executablePath) {
    // Inside a quoted argument ", `, $ and \ take a backslash; the value as a whole is a
    // desktop-entry string, where a backslash is written twice; a literal % is %%.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) {
            quoted += QStringLiteral("\\\\") + c;
        } else if (c == QLatin1Char('\\')) {
            quoted += QStringLiteral("\\\\\\\\");
        } else if (c == QLatin1Char('%')) {
            quoted += QStringLiteral("%%");
        } else {
            quoted += c;
        }
    }
    return QLatin1Char('"') + quoted + QStringLiteral("\" %u");
}

QString XdgUrlSchemeRegistration::desktopEntry() const {
    QString name = m_applicationName;
    // A newline in the name would end the Name key and start a new line of the entry.
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "MimeType=x-scheme-handler/%3;\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(name, execLine(m_executablePath), m_scheme);
}

QString XdgUrlSchemeRegistration::withDefaultHandler(const QString &mimeAppsList, const QString &mimeType,
                                                     const QString &desktopFile) {
    const QString section = QStringLiteral("[Default Applications]");
    const QString entry = mimeType + QLatin1Char('=') + desktopFile;
    // A trailing newline leaves an empty last element; it is dropped so the join below does not
    // add a blank line.
    QStringList lines = mimeAppsList.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    qsizetype sectionStart = -1;
    qsizetype insertAt = -1;
    // One pass finds the [Default Applications] section and its end at the next header, and
    // removes earlier entries for this MIME type inside it; i-- keeps the loop on the line that
    // moved up.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (sectionStart >= 0 && insertAt < 0) {
                insertAt = i; // end of the default section
            }
            if (line == section) {
                sectionStart = i;
            }
        } else if (sectionStart >= 0 && insertAt < 0 &&
                   line.section(QLatin1Char('='), 0, 0).trimmed() == mimeType) {
            lines.removeAt(i--); // an older default for the scheme
        }
    }
    // With no such section one is appended, after a blank line unless the list is empty, so an
    // empty file becomes "[Default Applications]\n<entry>\n".
    if (sectionStart < 0) {
        if (!lines.isEmpty()) {
            lines.append(QString());
        }
        lines.append(section);
        lines.append(entry);
    } else {
        if (insertAt < 0) {
            insertAt = lines.size();
        }
        // Keep a blank line before the next section where there was one.
        while (insertAt > sectionStart + 1 && lines.at(insertAt - 1).trimmed().isEmpty()) {
            --insertAt;
        }
        // Example: a section holding "x-scheme-handler/zelvora=old.desktop", then a blank line and
        // "[Added Associations]", loses the old entry, and the new one lands right under the
        // header with the blank line kept.
        lines.insert(insertAt, entry);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QCoro::Task<> XdgUrlSchemeRegistration::setDefaultHandler() {
    const QString mimeType = QStringLiteral("x-scheme-handler/") + m_scheme;
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!xdgMime.isEmpty()) {
        QProcess process;
        process.setProgram(xdgMime);
        process.setArguments({QStringLiteral("default"), desktopFileName(), mimeType});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points xdg-mime at the same folders this object writes to, so the default it sets refers
        // to the entry just written.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome);
        process.setProcessEnvironment(environment);
        const bool started = co_await qCoro(process).start();
        // Waits at most ten seconds; a process that fails to start, times out, crashes or exits
        // non-zero falls through to editing the list directly.
        const bool finished = started && co_await qCoro(process).waitForFinished(10s);
        if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            co_return;
        }
        qWarning().noquote() << "xdg-mime could not set the default handler; editing mimeapps.list instead";
    }
    const QString listPath = QDir(m_configHome).filePath(QStringLiteral("mimeapps.list"));
    const QString updated = withDefaultHandler(readText(listPath), mimeType, desktopFileName());
    QString error;
    if (!writeIfChanged(listPath, updated.toUtf8(), &error)) {
        // Thrown to ensureRegistered, which logs it like any other registration failure.
        throw std::runtime_error(QStringLiteral("%1: %2").arg(listPath, error).toStdString());
    }
}

QCoro::Task<> XdgUrlSchemeRegistration::ensureRegistered() {
    if (m_executablePath.trimmed().isEmpty()) {
        qWarning().noquote() << "URL scheme registration skipped: executable path missing.";
        co_return;
    }
    try {
        QString error;
        // The desktop entry is written first because the default handler names it.
        if (!writeIfChanged(desktopFilePath(), desktopEntry().toUtf8(), &error)) {
            throw std::runtime_error(QStringLiteral("%1: %2").arg(desktopFilePath(), error).toStdString());
        }
        co_await setDefaultHandler();
    } catch (const std::exception &failure) {
        qWarning().noquote() << "URL scheme registration failed: " + QString::fromUtf8(failure.what());
    }
}

} // namespace zelvora::platform
