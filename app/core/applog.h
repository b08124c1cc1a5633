#pragma once
// Console lines of the app: plain text, one line each.

#include <QString>

#include <functional>

namespace zelvora {

/// Prints one line to the console (and to the installed sink, for tests).
void appLog(const QString &line);

/// Replaces where lines go (tests capture them); an empty function restores the console.
void setAppLogSink(std::function<void(const QString &)> sink);

/// The text form of a caught failure, for console lines and alerts.
QString errorText(const std::exception &e);
QString currentErrorText(); ///< of the exception being handled

} // namespace zelvora
