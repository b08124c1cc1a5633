/*
 * Sends log lines to a replaceable sink, or to stdout when none is set, and turns caught
 * exceptions into text.
 */
#include "core/applog.h"

#include "errors.h"

#include <cstdio>

namespace zelvora {

namespace {
std::function<void(const QString &)> &sink() {
    // A function-local static exists from first use, whatever the order of static initialisation.
    static std::function<void(const QString &)> s;
    return s;
}
} // namespace

void appLog(const QString &line) {
    if (sink()) {
        sink()(line);
        return;
    }
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Flushed so each line appears at once even when stdout is buffered, as when piped.
    std::fflush(stdout);
}

void setAppLogSink(std::function<void(const QString &)> s) {
    sink() = std::move(s);
}

QString errorText(const std::exception &e) {
    if (const auto *z = dynamic_cast<const ZelvoraError *>(&e))
        return z->toString();
    return QString::fromUtf8(e.what());
}

QString currentErrorText() {
    // Rethrows the active exception to inspect its type; outside a catch block this calls
    // std::terminate.
    try {
        throw;
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace zelvora
