/*
 * Checks that only http and https addresses with a host reach a browser, counting opens with
 * RecordingBrowser and handing DesktopBrowser only the rejected ones, and that PackageInfo's
 * version name follows the application version.
 */
#include "awaittask.h"
#include "platform/browser.h"
#include "platform/packageinfo.h"

#include <QCoreApplication>
#include <QTest>

using namespace zelvora::platform;

class TestBrowserAndPackage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Addresses often come from the server (Discord authorisation, download page): only web
    // pages may reach the browser.
    void onlyWebAddressesAreOpened_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://discord.example/oauth2/authorize?x=1" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/download#windows" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("app scheme") << "zelvora://invite?code=1" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        // The scheme is a web one but the host is empty, so it is refused.
        QTest::newRow("no host") << "https:///path" << false;
    }

    void onlyWebAddressesAreOpened() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        RecordingBrowser browser;
        QCOMPARE(awaitTask(browser.openUrl(QUrl(url))), opened);
        QCOMPARE(browser.opened().size(), opened ? 1 : 0);
        DesktopBrowser desktop;
        // Only refused addresses go to the desktop browser, which must refuse them too.
        if (!opened) {
            QVERIFY(!awaitTask(desktop.openUrl(QUrl(url))));
        }
    }

    void versionNameComesFromTheApplicationOrTheBuild() {
        // Even before an application version is set, the name is not empty; once set, it is
        // returned exactly.
        QVERIFY(!PackageInfo::current().versionName.isEmpty());
        QCoreApplication::setApplicationVersion(QStringLiteral("2.5.1"));
        QCOMPARE(PackageInfo::current().versionName, QStringLiteral("2.5.1"));
    }
};

QTEST_GUILESS_MAIN(TestBrowserAndPackage)
#include "tst_browserandpackage.moc"
