/*
 * Tests how the app registers its URL scheme. On Windows, a recording registry writer captures
 * every value written. On Linux, desktop-entry quoting, the mimeapps.list editing helpers, and a
 * full registration run against temporary XDG folders and a restricted PATH are checked.
 * Registration failures on Windows and a missing executable are expected to log a warning and
 * return normally rather than throw. QTest::ignoreMessage declares each expected warning, and an
 * unexpected one fails the test.
 */
#include "awaittask.h"
#include "platform/windowsprotocolregistration.h"
#include "platform/xdgurlschemeregistration.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvora::platform;
using Write = RecordingRegistryWriter::Write;

namespace {

QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestUrlSchemeRegistration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowsWritesThreeValuesInOrder() {
        // The registration takes ownership of the writer, so a raw pointer is kept beforehand to
        // read the recorded writes.
        auto writer = std::make_unique<RecordingRegistryWriter>();
        auto *record = writer.get();
        // The executable has spaces around it and a quote inside it, to exercise trimming and
        // escaping.
        WindowsProtocolRegistration registration(std::move(writer),
                                                 QStringLiteral("  C:\\Apps\\Zel\"vora\\zelvora.exe "));
        awaitTask(registration.ensureRegistered());

        // Expected result: the path is trimmed, its inner quote is escaped with a backslash, the
        // whole path is wrapped in quotes, and a quoted "%1" follows.
        const QString command = QStringLiteral("\"C:\\Apps\\Zel\\\"vora\\zelvora.exe\" \"%1\"");
        // Three writes in a fixed order: the scheme key's default value, an empty "URL Protocol"
        // value, and then the open command under shell\open\command.
        const QList<Write> expected = {
            {"SOFTWARE\\Classes\\zelvora", "", "URL:Zelvora", RegistryWriter::stringData("URL:Zelvora")},
            {"SOFTWARE\\Classes\\zelvora", "URL Protocol", "", RegistryWriter::stringData("")},
            {"SOFTWARE\\Classes\\zelvora\\shell\\open\\command", "", command,
             RegistryWriter::stringData(command)},
        };
        QCOMPARE(record->writes(), expected);

        // Running again rewrites the same values.
        awaitTask(registration.ensureRegistered());
        // The recorder keeps every write, so the writes after the first three must repeat the same
        // list.
        QCOMPARE(record->writes().mid(3), expected);
    }

    void registryDataIncludesTheTerminatingNul() {
        // Data is UTF-16 little-endian followed by a two-byte nul. An empty string gives just
        // those two zero bytes, and "Až" gives two bytes per character plus the terminator.
        QCOMPARE(RegistryWriter::stringData(QString()), QByteArray(2, '\0'));
        QCOMPARE(RegistryWriter::stringData(QStringLiteral("Až")), QByteArray("A\0~\x01\0\0", 6));
        QCOMPARE(RegistryError::hresultFromWin32(5), qint32(0x80070005)); // ERROR_ACCESS_DENIED
        // hresultFromWin32 sets the failure bit and the Win32 facility on a nonzero code, while
        // zero stays zero.
        QCOMPARE(RegistryError::hresultFromWin32(0), 0);
    }

    void windowsStopsAtTheFirstFailedWrite() {
        auto writer = std::make_unique<RecordingRegistryWriter>();
        auto *record = writer.get();
        // The write at index 1 fails with code 5, which the expected warning shows as 0x80070005.
        record->failWrite(1, 5);
        WindowsProtocolRegistration registration(std::move(writer), QStringLiteral("C:\\zelvora.exe"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Windows protocol registration failed: .*0x80070005"));
        awaitTask(registration.ensureRegistered()); // does not throw
        QCOMPARE(record->writes().size(), 1);       // the first value stays, the command is not written
        QCOMPARE(record->writes().at(0).value, QStringLiteral("URL:Zelvora"));
    }

    void windowsSkipsWithoutExecutable() {
        auto writer = std::make_unique<RecordingRegistryWriter>();
        auto *record = writer.get();
        // A path made only of spaces counts as missing once trimmed, so nothing is written.
        WindowsProtocolRegistration registration(std::move(writer), QStringLiteral("   "));
        QTest::ignoreMessage(QtWarningMsg, "Windows protocol registration skipped: executable path missing.");
        awaitTask(registration.ensureRegistered());
        QVERIFY(record->writes().isEmpty());
    }

    void desktopEntryQuotesTheExecutable_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/zelvora/zelvora"
                               << "\"/opt/zelvora/zelvora\" %u";
        QTest::newRow("space") << "/home/a b/zelvora"
                               << "\"/home/a b/zelvora\" %u";
        // In the file: \\" for a quote, \\$ for a dollar, \\\\ for a backslash, %% for a percent.
        QTest::newRow("specials") << "/x/\"q\"$HOME`\\100%"
                                  << "\"/x/\\\\\"q\\\\\"\\\\$HOME\\\\`\\\\\\\\100%%\" %u";
    }

    void desktopEntryQuotesTheExecutable() {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        QCOMPARE(XdgUrlSchemeRegistration::execLine(executable), exec);
    }

    // The real user's desktop is never touched: every directory, and PATH, is the test's own.
    void linuxWritesEntryAndDefaultHandler_data() {
        QTest::addColumn<bool>("withXdgMime");
        QTest::newRow("mimeapps.list edited directly") << false;
        QTest::newRow("through xdg-mime") << true;
    }

    void linuxWritesEntryAndDefaultHandler() {
        QFETCH(bool, withXdgMime);
        QTemporaryDir home;
        const QString data = home.filePath("data"), config = home.filePath("config"),
                      bin = home.filePath("bin");
        QDir().mkpath(config);
        QDir().mkpath(bin);
        const QByteArray oldPath = qgetenv("PATH");
        // PATH is limited to the test's own bin folder, so only the fake xdg-mime can be found
        // there. In the direct-edit row that folder is empty, so mimeapps.list must be edited by
        // hand. The scope guard restores PATH even when a check fails.
        qputenv("PATH", bin.toUtf8());
        auto restorePath = qScopeGuard([&] { qputenv("PATH", oldPath); });
        if (withXdgMime) {
            // Records its arguments and the XDG homes it was given.
            writeFile(bin + "/xdg-mime", "#!/bin/sh\necho \"$@|$XDG_CONFIG_HOME\" >> \"" +
                                             home.filePath("calls").toUtf8() + "\"\n");
            // Only the owner may read, write and run the script, which is enough for it to
            // execute.
            QFile::setPermissions(bin + "/xdg-mime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The starting file already names another handler for the scheme and holds other sections,
        // which must come through unchanged.
        writeFile(config + "/mimeapps.list", "[Added Associations]\ntext/html=firefox.desktop;\n\n"
                                             "[Default Applications]\nx-scheme-handler/zelvora=old.desktop\n"
                                             "text/html=firefox.desktop\n\n[Removed Associations]\n");

        XdgUrlSchemeRegistration registration("zelvora", "/opt/z v/zelvora", "Zelvora", data, config);
        awaitTask(registration.ensureRegistered());
        // In the xdg-mime row, the calls file shows that xdg-mime is run on both calls. In the
        // other row, the file must still hold a single handler line.
        awaitTask(registration.ensureRegistered()); // idempotent

        QCOMPARE(registration.desktopFilePath(), data + "/applications/zelvora-url-handler.desktop");
        const QString entry = readFile(registration.desktopFilePath());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nExec=\"/opt/z v/zelvora\" %u\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/zelvora;\n"));
        QVERIFY(entry.contains("\nNoDisplay=true\n"));

        if (withXdgMime) {
            // The recorded line proves that xdg-mime received the test's config folder as
            // XDG_CONFIG_HOME.
            const QString call =
                "default zelvora-url-handler.desktop x-scheme-handler/zelvora|" + config + "\n";
            QCOMPARE(readFile(home.filePath("calls")), call + call);
        } else {
            // The old handler line is removed, and the new one is added at the end of the Default
            // Applications section.
            QCOMPARE(readFile(config + "/mimeapps.list"),
                     QStringLiteral(
                         "[Added Associations]\ntext/html=firefox.desktop;\n\n"
                         "[Default Applications]\ntext/html=firefox.desktop\n"
                         "x-scheme-handler/zelvora=zelvora-url-handler.desktop\n\n[Removed Associations]\n"));
        }
    }

    void mimeAppsListGainsASection() {
        // Empty content becomes just the section and its line. Content without the section gets a
        // blank line and then a new section appended.
        QCOMPARE(XdgUrlSchemeRegistration::withDefaultHandler("", "x-scheme-handler/zelvora", "z.desktop"),
                 QStringLiteral("[Default Applications]\nx-scheme-handler/zelvora=z.desktop\n"));
        QCOMPARE(
            XdgUrlSchemeRegistration::withDefaultHandler("[Added Associations]\na=b\n",
                                                         "x-scheme-handler/zelvora", "z.desktop"),
            QStringLiteral(
                "[Added Associations]\na=b\n\n[Default Applications]\nx-scheme-handler/zelvora=z.desktop\n"));
    }
};

QTEST_GUILESS_MAIN(TestUrlSchemeRegistration)
#include "tst_urlschemeregistration.moc"
