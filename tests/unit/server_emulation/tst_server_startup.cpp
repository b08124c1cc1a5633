// zelvora-server as a process: the line it prints when it listens, its start-up errors, and where
// its settings come from.

#include "testserver.h"

#include "http/serversettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace zelvora::server;

// Most slots start the real server executable as a child process and check its exit code, standard
// streams and files. settingsSources calls loadServerSettings in-process instead, with a
// controlled environment.
class TestStartup : public QObject {
    Q_OBJECT

private:
    // Runs the server until it exits or `timeoutMs` pass; returns its exit code (-1 if it kept running).
    int run(const QStringList &arguments, QByteArray *errors, int timeoutMs = 10000) {
        // The QProcess is destroyed on return, so the child must have ended by then. That is why a
        // timed-out child is killed and waited for.
        QProcess process;
        process.start(QStringLiteral(ZELVORA_SERVER_EXECUTABLE), arguments);
        // waitForFinished returns false when timeoutMs pass without an exit.
        const bool ended = process.waitForFinished(timeoutMs);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        *errors = process.readAllStandardError();
        // A child that had to be killed reports -1 instead of its exit code. Callers expecting 1
        // therefore fail if the server kept running.
        return ended ? process.exitCode() : -1;
    }

private slots:
    // Port 0 lets the operating system choose a free port. The test learns the port only from the
    // first line on standard output.
    void listensAndSaysWhere() {
        QTemporaryDir data;
        QProcess process;
        process.start(QStringLiteral(ZELVORA_SERVER_EXECUTABLE),
                      {"--data", data.path(), "--listen", "127.0.0.1:0", "--dev"});
        QVERIFY(process.waitForStarted());
        // QTRY_VERIFY_WITH_TIMEOUT keeps the event loop running, which lets QProcess read the
        // child's output. It waits up to 10 seconds for a complete line.
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        // Anchored at both ends, so the line must hold nothing else. The captured group is the
        // port number.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^zelvora-server listening on http://127\\.0\\.0\\.1:(\\d+)$"))
                .match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));

        QNetworkAccessManager network;
        const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(match.captured(1)));
        QCOMPARE(httpRequest(network, "GET", base.resolved(QUrl("/download"))).status, 200);
        // Signing up writes to the database, so the emulation.sqlite check below shows that the
        // database is created inside the --data folder.
        const Reply signUp = httpRequest(
            network, "POST", base.resolved(QUrl("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k")),
            "{}", {{"Content-Type", "application/json"}});
        QCOMPARE(signUp.status, 200);
        QVERIFY(QFile::exists(data.filePath("emulation.sqlite")));

        // The server must exit within 5 seconds of terminate. Its log is read only after it has
        // exited, so nothing written before the exit is missed.
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        // One line per request on the error stream, without the query string.
        const QString log = QString::fromUtf8(process.readAllStandardError());
        // The log line has the method, the path and the status. The query string "key=k" must not
        // appear anywhere in it.
        QVERIFY2(log.contains("POST /identitytoolkit.googleapis.com/v1/accounts:signUp 200"),
                 qPrintable(log));
        QVERIFY(!log.contains("key=k"));
    }

    // The request log can go to a file instead; lines reach it without the process having to end.
    void accessLogFile() {
        // Starts the server with an access-log file and two worker threads. It then checks that
        // request lines reach that file while the server is still running, and that they no longer
        // go to standard error.
        QTemporaryDir data;
        const QString logPath = data.filePath("access.log");
        QProcess process;
        process.start(
            QStringLiteral(ZELVORA_SERVER_EXECUTABLE),
            {"--data", data.path(), "--listen", "127.0.0.1:0", "--access-log", logPath, "--threads", "2"});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QString port = line.section(u':', -1);
        QNetworkAccessManager network;
        const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(httpRequest(network, "GET", base.resolved(QUrl("/download?secret=s"))).status, 200);
        // Reads the whole file again on each call and returns an empty array while the file does
        // not yet exist. This lets the polling below see lines as soon as they are written.
        const auto logged = [&] {
            QFile log(logPath);
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        };
        // Polled while the server is still running, so each line must be written to the file
        // without waiting for the process to end. The surrounding spaces make the path and the
        // status separate fields.
        QTRY_VERIFY_WITH_TIMEOUT(logged().contains(" GET /download 200 "), 5000);
        QVERIFY(!logged().contains("secret"));
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        // With a log file given, standard error carries no request lines.
        QVERIFY(!process.readAllStandardError().contains("GET /download"));
    }

    // Under systemd, standard error is the journal's stream (JOURNAL_STREAM names it), and the
    // journal stamps each line: the server's lines then carry no time of their own.
    void journalLinesCarryNoTime_data() {
        QTest::addColumn<bool>("journal");
        QTest::newRow("journal") << true;
        QTest::newRow("terminal or file") << false;
    }
    // Starts the server through sh so that JOURNAL_STREAM can be set in its environment. "$0" and
    // "$1" are the executable and the data folder, passed as extra arguments to sh and quoted so
    // that spaces survive.
    void journalLinesCarryNoTime() {
        QFETCH(bool, journal);
        QTemporaryDir data;
        QProcess process;
        // The shell names its own standard error, which the server inherits.
        const QString stream =
            journal ? QStringLiteral("$(stat -L -c %d:%i /proc/self/fd/2)") : QStringLiteral("1:1");
        // For the journal row, stat -L -c %d:%i on /proc/self/fd/2 gives the device and inode of
        // the shell's standard error. exec passes that same stream on to the server, so the
        // variable matches. This relies on Linux's /proc and on a stat that accepts -c. "1:1" does
        // not match the pipe.
        process.start(QStringLiteral("sh"), {"-c",
                                             QStringLiteral("JOURNAL_STREAM=%1 exec \"$0\" --data \"$1\" "
                                                            "--listen 127.0.0.1:0 --dev")
                                                 .arg(stream),
                                             QStringLiteral(ZELVORA_SERVER_EXECUTABLE), data.path()});
        QVERIFY(process.waitForStarted());
        // Standard error is read in pieces while polling, so each piece is appended here.
        QByteArray errors;
        // The comma-free condition appends what has arrived, then searches all text collected so
        // far. It waits until the "Development calls" text that both rows expect with --dev has
        // appeared.
        QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError()).contains("Development calls"),
                                 10000);
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        // Finds the start of the line that holds the marker: lastIndexOf gives the newline before
        // it, and +1 steps past that newline. If there is no earlier newline, -1 + 1 gives 0, the
        // start of the buffer.
        const QByteArray line = errors.mid(errors.lastIndexOf('\n', errors.indexOf("Development calls")) + 1);
        // In journal mode the line must begin with the text itself. In the other mode something,
        // such as a time, must come before it.
        QCOMPARE(line.startsWith("Development calls"), journal);
    }

    // "situation" selects the setup branch in startUpErrors. "message" is text that must appear on
    // a line starting with "zelvora-server: ".
    void startUpErrors_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("port taken") << "port taken"
                                    << "cannot listen on 127.0.0.1:";
        QTest::newRow("data folder inside a file") << "file"
                                                   << "data folder";
        QTest::newRow("data folder is a file") << "is a file"
                                               << "is not a folder";
        QTest::newRow("no data folder") << "no data"
                                        << "--data";
        QTest::newRow("bad listen address") << "bad listen"
                                            << "--listen";
        QTest::newRow("broken signing key") << "broken key"
                                            << "signing key";
        QTest::newRow("broken settings file") << "bad settings"
                                              << "settings file";
        QTest::newRow("access log inside a file") << "bad access log"
                                                  << "access log";
    }
    // Each row must make the server exit with code 1 within the run timeout. The data path
    // defaults to a "data" folder that does not yet exist, and the listen address defaults to an
    // OS-chosen port.
    void startUpErrors() {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // Declared outside the branches so that, in the "port taken" row, it keeps the port bound
        // until the child has tried to listen and exited.
        QTcpServer occupant;
        QString data = dir.filePath("data");
        QStringList arguments{"--listen", "127.0.0.1:0"};

        if (situation == "port taken") {
            // Port 0 picks a free port, which the occupant then holds. The server is told to use
            // that exact port.
            QVERIFY(occupant.listen(QHostAddress(QHostAddress::LocalHost), 0));
            arguments = {"--listen", QStringLiteral("127.0.0.1:%1").arg(occupant.serverPort())};
        } else if (situation == "file" || situation == "is a file") {
            QFile file(dir.filePath("plain-file"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // In "file" the data path runs through a plain file, so the folder cannot be created.
            // In "is a file" the data path is the file itself.
            data = situation == "file" ? dir.filePath("plain-file/data") : dir.filePath("plain-file");
        } else if (situation == "bad listen") {
            arguments = {"--listen", "nowhere"};
        } else if (situation == "broken key") {
            // Places text that is not a key where the server reads its signing key, inside the
            // data folder used below.
            QDir().mkpath(data + "/keys");
            QFile key(data + "/keys/identity-signing-key.pem");
            QVERIFY(key.open(QIODevice::WriteOnly));
            key.write("not a key");
        } else if (situation == "bad access log") {
            QFile file(dir.filePath("plain-file"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An access-log path below a plain file cannot be opened.
            arguments << "--access-log" << dir.filePath("plain-file/access.log");
        } else if (situation == "bad settings") {
            QFile settings(dir.filePath("settings.json"));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            // Valid JSON, but an array instead of an object.
            settings.write("[1, 2]");
            arguments << "--settings" << settings.fileName();
        }
        // The "no data" row has no setup branch and is the only one that leaves out --data.
        if (situation != "no data")
            arguments << "--data" << data;

        QByteArray errors;
        // run returns -1 for a server still running after 10 seconds, so a server that starts
        // despite the problem fails here.
        QCOMPARE(run(arguments, &errors), 1);
        const QList<QByteArray> lines = errors.split('\n');
        // Any single line may satisfy both conditions. On failure, the whole standard error is
        // printed.
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QByteArray &line) {
                                 return line.startsWith("zelvora-server: ") &&
                                        line.contains(message.toUtf8());
                             }),
                 errors.constData());
    }

    // Each "environment" entry is "NAME=value". A non-empty "file" is written to settings.json and
    // named by ZELVORA_SERVER_SETTINGS. Only the fields named in "expected" are compared.
    void settingsSources_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected"); // "field=value", or "error:<part of the message>"
        // The first element stands where the program name would be, as in argv.
        const QStringList data{"zelvora-server", "--data", "/tmp/d"};
        QTest::newRow("defaults")
            << data << QStringList() << QByteArray()
            << "projectId=zelvora-local;port=8080;minimumAppVersion=0.0.0;placeSearchToken=";
        QTest::newRow("environment") << data
                                     << QStringList{"ZELVORA_SERVER_PLACE_SEARCH_TOKEN=pk.abc",
                                                    "ZELVORA_SERVER_DEV=true"}
                                     << QByteArray() << "placeSearchToken=pk.abc;dev=true";
        // The environment overrides projectId from the file, while fields that only the file sets,
        // such as minimumAppVersion and authorizedDomains, are kept.
        QTest::newRow("file, then environment")
            << data << QStringList{"ZELVORA_SERVER_PROJECT_ID=from-env"}
            << QByteArray(
                   R"({"projectId":"from-file","minimumAppVersion":"1.2.0","authorizedDomains":["a.example"]})")
            << "projectId=from-env;minimumAppVersion=1.2.0;authorizedDomains=a.example";
        // The command line beats the environment: port 9000 from --listen, not 7000.
        QTest::newRow("command line wins")
            << data + QStringList{"--listen", "127.0.0.1:9000"}
            << QStringList{"ZELVORA_SERVER_LISTEN=127.0.0.1:7000"} << QByteArray() << "port=9000";
        QTest::newRow("database passed on")
            << data + QStringList{"--database", "postgresql://db/zelvora"} << QStringList() << QByteArray()
            << "databaseUrl=postgresql://db/zelvora";
        // A misspelt key in the settings file is an error and is not silently ignored.
        QTest::newRow("unknown key") << data << QStringList() << QByteArray(R"({"placeSearchTokn":"x"})")
                                     << "error:unknown key";
        QTest::newRow("bad version") << data << QStringList{"ZELVORA_SERVER_MINIMUM_APP_VERSION=latest"}
                                     << QByteArray() << "error:ZELVORA_SERVER_MINIMUM_APP_VERSION";
        // A review e-mail without a review password is refused, and the message names the missing
        // field.
        QTest::newRow("half a review account")
            << data << QStringList{"ZELVORA_SERVER_REVIEW_EMAIL=r@example.com"} << QByteArray()
            << "error:reviewPassword";
        QTest::newRow("bad origin") << data << QStringList{"ZELVORA_SERVER_PUBLIC_ORIGIN=ftp://x"}
                                    << QByteArray() << "error:publicOrigin";
        QTest::newRow("threads and access log")
            << data + QStringList{"--threads", "3", "--access-log", "/var/log/z.log"} << QStringList()
            << QByteArray() << "threads=3;accessLog=/var/log/z.log";
        QTest::newRow("threads from the environment")
            << data << QStringList{"ZELVORA_SERVER_THREADS=5"} << QByteArray() << "threads=5";
        // 0 is the value when threads are not set, yet an explicit --threads 0 is refused, as the
        // "no threads" row shows.
        QTest::newRow("default threads") << data << QStringList() << QByteArray() << "threads=0";
        QTest::newRow("metrics and logs off by default")
            << data << QStringList() << QByteArray() << "metrics=off;logFormat=text";
        QTest::newRow("metrics address and JSON logs")
            << data + QStringList{"--metrics-listen", "127.0.0.1:9100", "--log-format", "json"}
            << QStringList() << QByteArray() << "metrics=127.0.0.1:9100;logFormat=json";
        // "JSON" in the file is accepted and reported as json, so the format name is matched
        // without regard to case.
        QTest::newRow("metrics from the settings file")
            << data << QStringList() << QByteArray(R"({"metricsListen":"0.0.0.0:9100","logFormat":"JSON"})")
            << "metrics=0.0.0.0:9100;logFormat=json";
        QTest::newRow("metrics address without a port")
            << data << QStringList{"ZELVORA_SERVER_METRICS_LISTEN=127.0.0.1"} << QByteArray()
            << "error:metricsListen";
        QTest::newRow("unknown log format") << data + QStringList{"--log-format", "xml"} << QStringList()
                                            << QByteArray() << "error:--log-format";
        // The message names the option that carried the bad value.
        QTest::newRow("no threads") << data + QStringList{"--threads", "0"} << QStringList() << QByteArray()
                                    << "error:--threads";
        QTest::newRow("too many threads") << data << QStringList{"ZELVORA_SERVER_THREADS=100000"}
                                          << QByteArray() << "error:ZELVORA_SERVER_THREADS";
    }
    // Calls loadServerSettings in-process with a fresh QProcessEnvironment, so variables of the
    // test's own environment do not take part.
    void settingsSources() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QProcessEnvironment env;
        // section splits at the first '=' only and keeps the rest, so "A=b=c" gives the name "A"
        // and the value "b=c".
        for (const QString &pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        if (!file.isEmpty()) {
            QFile settingsFile(dir.filePath("settings.json"));
            QVERIFY(settingsFile.open(QIODevice::WriteOnly));
            settingsFile.write(file);
            env.insert("ZELVORA_SERVER_SETTINGS", settingsFile.fileName());
        }
        const SettingsResult result = loadServerSettings(arguments, env);
        // mid(6) removes "error:", so "error:--threads" requires "--threads" somewhere in the
        // message, and no settings may be returned.
        if (expected.startsWith("error:")) {
            QVERIFY(!result.settings);
            QVERIFY2(result.error.contains(expected.mid(6)), qPrintable(result.error));
            return;
        }
        QVERIFY2(result.settings, qPrintable(result.error));
        const ServerSettings &s = *result.settings;
        // Turns each setting into text in the form used by "expected". Metrics become
        // "address:port", or "off" when disabled, and the booleans become "true"/"false" or
        // "json"/"text".
        const QHash<QString, QString> actual{
            {"projectId", s.projectId},
            {"port", QString::number(s.listenPort)},
            {"minimumAppVersion", s.minimumAppVersion},
            {"placeSearchToken", s.placeSearchToken},
            {"dev", s.dev ? "true" : "false"},
            {"authorizedDomains", s.authorizedDomains.join(u',')},
            {"databaseUrl", s.databaseUrl},
            {"threads", QString::number(s.threads)},
            {"accessLog", s.accessLog},
            {"metrics", s.metrics
                            ? QStringLiteral("%1:%2").arg(s.metricsAddress.toString()).arg(s.metricsPort)
                            : QStringLiteral("off")},
            {"logFormat", s.jsonLogs ? "json" : "text"},
        };
        // A field name not in the hash yields an empty string, which fails unless the expected
        // value is also empty.
        for (const QString &pair : expected.split(u';'))
            QCOMPARE(actual.value(pair.section(u'=', 0, 0)), pair.section(u'=', 1));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_server_startup.moc"
