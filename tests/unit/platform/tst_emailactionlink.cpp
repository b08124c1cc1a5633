/*
 * Runs one table of links through EmailActionLink's two checks. parse returns an oobCode only when
 * apiKey, oobCode and a known mode are all present; isSignInLink also needs the mode to be exactly
 * signIn. The host does not matter, and the link may sit percent-encoded inside a link= or
 * deep_link_id parameter.
 */
#include "platform/emailactionlink.h"

#include <QTest>
#include <QUrl>

using namespace zelvora::platform;

class TestEmailActionLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recognisesSignInLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("isSignIn");
        QTest::addColumn<QString>("oobCode");

        // continueUrl is percent-encoded, so its own path does not spill into this query.
        const QString direct = QStringLiteral("http://127.0.0.1:9099/emulator/"
                                              "action?mode=signIn&lang=en&oobCode=CODE1&apiKey=k&continueUrl="
                                              "https%3A%2F%2Fx.example%2Fauth%2Femail-link");
        QTest::newRow("emulator link") << direct << true << QStringLiteral("CODE1");
        QTest::newRow("any host") << QStringLiteral(
                                         "https://elsewhere.example/a?apiKey=k&oobCode=C&mode=signIn")
                                  << true << QStringLiteral("C");
        // One level of nesting: the whole emulator link is the encoded value of link=.
        QTest::newRow("nested in link=") << QStringLiteral("https://x.example/auth/email-link?link=") +
                                                QString::fromLatin1(QUrl::toPercentEncoding(direct))
                                         << true << QStringLiteral("CODE1");
        const QString nested = QStringLiteral("https://x.example/l?link=") +
                               QString::fromLatin1(QUrl::toPercentEncoding(direct));
        // Two levels: deep_link_id holds the encoded link= address, which holds the encoded
        // emulator link, so CODE1 is only found after decoding twice.
        QTest::newRow("deep_link_id wrapping link=")
            << QStringLiteral("https://app.example/?deep_link_id=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(nested))
            << true << QStringLiteral("CODE1");
        // parse still accepts another known mode and gives its code; only the sign-in check says
        // no.
        QTest::newRow("other mode") << QStringLiteral("https://h/a?apiKey=k&oobCode=C&mode=resetPassword")
                                    << false << QStringLiteral("C");
        // A mode that is not known makes parse fail, so no code is expected.
        QTest::newRow("unknown mode")
            << QStringLiteral("https://h/a?apiKey=k&oobCode=C&mode=login") << false << QString();
        QTest::newRow("no apiKey") << QStringLiteral("https://h/a?oobCode=C&mode=signIn") << false
                                   << QString();
        QTest::newRow("no oobCode") << QStringLiteral("https://h/a?apiKey=k&mode=signIn") << false
                                    << QString();
        // Mode is compared case by case, so SIGNIN is treated as unknown.
        QTest::newRow("mode case matters")
            << QStringLiteral("https://h/a?apiKey=k&oobCode=C&mode=SIGNIN") << false << QString();
        QTest::newRow("invite link") << QStringLiteral("https://x.example/invite?code=42") << false
                                     << QString();
        QTest::newRow("app hand-back")
            << QStringLiteral("zelvora://email-link-complete?flow=switch&token=t&email=a") << false
            << QString();
        // Text that is not a URL gives neither a sign-in nor a code.
        QTest::newRow("garbage") << QStringLiteral("::not a url::") << false << QString();
    }

    void recognisesSignInLinks() {
        QFETCH(QString, link);
        QFETCH(bool, isSignIn);
        QFETCH(QString, oobCode);
        QCOMPARE(EmailActionLink::isSignInLink(link), isSignIn);
        const auto parsed = EmailActionLink::parse(link);
        // When parse gives nothing, the expected code is the empty string.
        QCOMPARE(parsed ? parsed->oobCode : QString(), oobCode);
    }
};

QTEST_GUILESS_MAIN(TestEmailActionLink)
#include "tst_emailactionlink.moc"
