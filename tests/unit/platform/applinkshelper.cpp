// A second process for the app-link hand-over tests: runs SingleInstanceAppLinks with the
// given instance name and command line, prints what happens, and exits with its role.
#include "awaittask.h"
#include "platform/singleinstanceapplinks.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using zelvora::platform::SingleInstanceAppLinks;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const QString instanceName = arguments.takeAt(1); // argv: helper NAME [command line...]
    SingleInstanceAppLinks links(instanceName, arguments);
    auto say = [](const QByteArray &line) {
        std::fputs((line + '\n').constData(), stdout);
        std::fflush(stdout);
    };
    QObject::connect(&links, &SingleInstanceAppLinks::linkReceived,
                     [&](const QUrl &link) { say("link " + link.toEncoded()); });
    QObject::connect(&links, &SingleInstanceAppLinks::activationRequested, [&] { say("activated"); });

    switch (awaitTask(links.start(std::chrono::milliseconds(3000)))) {
    case SingleInstanceAppLinks::Role::Primary:
        say("primary");
        QTimer::singleShot(20000, &app, &QCoreApplication::quit); // the test ends it sooner
        return app.exec();
    case SingleInstanceAppLinks::Role::HandedOver:
        return 10;
    case SingleInstanceAppLinks::Role::Unreachable:
        return 11;
    }
    return 1;
}
