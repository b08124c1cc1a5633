// The floor of bench_startup: a blank Qt Quick window of the app's size and background, loaded
// from QML like the app's own window. Prints "zelvora-trace <steady-clock ns> <event>" lines for
// main() and the first frame, as the app does with ZELVORA_STARTUP_TRACE.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {
void traceMark(const char *event) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "zelvora-trace %lld %s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                 event);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char *argv[]) {
    traceMark("main");
    QGuiApplication app(argc, argv);
    traceMark("application-created");
    QQmlApplicationEngine engine;
    engine.loadData(
        QByteArrayLiteral("import QtQuick\n"
                          "Window { width: 430; height: 860; visible: true; color: \"#0b0b0f\" }\n"));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    traceMark("qml-loaded");
    static std::atomic<bool> drawn{false};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            if (!drawn.exchange(true))
                traceMark("first-frame");
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}
