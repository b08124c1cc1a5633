// The web site's pages in a real browser: a zelvora-server on loopback with a real group (a name
// with markup in it, a picture, two members) and published downloads signed by real keys, then
// pages.test.mjs drives Debian's chromium over every page (see that script for the checks). Here:
// what the browser run needs, the page's markup escaping the group's name, and afterwards that the
// browser's wrong codes used up the same per-address allowance as wrong join codes.
// Screenshots land in the build folder's tests/e2e/web/screenshots.

#include "serverharness.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

using namespace zelvora;
using namespace zelvora::test;

namespace {

// Wrong codes one address may try in the window (the app server's join limit).
constexpr int kWrongCodesPerAddress = 30;
constexpr qint64 kUnknownCode = 1000; // below every group's code
const QColor kPictureColor(40, 200, 120);

struct Run {
    int exitCode = -1;
    QByteArray out;
};

// Runs a program to its end; `forward` passes its output straight on (a long run shows its progress).
Run run(const QString &program, const QStringList &arguments, const QStringList &environment = {},
        int timeoutMs = 60'000, bool forward = false) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(forward ? QProcess::ForwardedChannels : QProcess::MergedChannels);
    process.start(program, arguments);
    // The event loop keeps running meanwhile: the server's output is read while the browser works.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        // A terminated node closes the browser it started; a killed one would leave it running.
        process.terminate();
        if (process.waitForFinished(10'000))
            return {-1, "(timed out)"};
        process.kill();
        process.waitForFinished();
        return {-1, process.readAll() + "\n(timed out)"};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QString groupedHex(QString hex) {
    hex = hex.remove(u':').toUpper();
    QStringList groups;
    for (qsizetype i = 0; i < hex.size(); i += 4)
        groups += hex.mid(i, 4);
    return groups.join(u' ');
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A minimal 64-bit PE image whose certificate table holds `signedData` (DER PKCS#7), as an
// Authenticode-signed installer carries its signature.
QByteArray signedExecutable(const QByteArray &signedData) {
    QByteArray image(64, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    qToLittleEndian<quint32>(64, image.data() + 0x3c);
    QByteArray pe("PE\0\0", 4);
    pe += QByteArray(20, '\0');              // file header
    QByteArray optional(112 + 16 * 8, '\0'); // PE32+ optional header and its data directories
    qToLittleEndian<quint16>(0x20b, optional.data());
    pe += optional;
    image += pe;
    image += QByteArray("installer body ").repeated(2000);
    while (image.size() % 8)
        image += '\0';
    QByteArray certificate(8, '\0');
    qToLittleEndian<quint32>(quint32(8 + signedData.size()), certificate.data());
    qToLittleEndian<quint16>(0x0200, certificate.data() + 4); // revision 2
    qToLittleEndian<quint16>(0x0002, certificate.data() + 6); // PKCS#7 signed data
    certificate += signedData;
    const quint32 tableOffset = quint32(image.size());
    const int directory = 64 + 24 + 112 + 4 * 8;
    qToLittleEndian<quint32>(tableOffset, image.data() + directory);
    qToLittleEndian<quint32>(quint32(certificate.size()), image.data() + directory + 4);
    return image + certificate;
}

} // namespace

class WebPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void markupInTheNameIsEscaped();
    void everyPageInChromium();

private:
    // Publishes a Linux package signed by a fresh OpenPGP key and a Windows installer signed by a
    // fresh certificate; returns what the download page must say about them.
    QJsonObject publishDownloads();

    QTemporaryDir m_keys;
    ServerProcess m_server;
    Member m_owner, m_member;
    Group m_group;
    QString m_name = QStringLiteral("Night <Owls> & \"Co\"");
};

void WebPagesTest::initTestCase() {
    for (const char *program : {"node", "gpg", "openssl"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty(), program);
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/chromium")), "chromium (scripts/install-deps.sh)");
    QVERIFY2(QFileInfo::exists(QStringLiteral(ZELVORA_WEB_TEST_DIR "/node_modules/puppeteer-core")),
             "npm ci in " ZELVORA_WEB_TEST_DIR " (scripts/install-deps.sh)");
    QVERIFY(m_keys.isValid());
    QVERIFY(m_server.start());
    m_owner = signUp(m_server, QStringLiteral("Ada"));
    m_member = signUp(m_server, QStringLiteral("Bo"));
    m_group = sync(m_owner.client->group.createGroup(m_name));
    sync(m_member.client->group.joinGroup(m_group.code));

    QImage picture(800, 500, QImage::Format_RGB32);
    picture.fill(kPictureColor);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    const QString url = upload(m_server, m_owner, QStringLiteral("uploads/crew.png"), png, "image/png");
    QVERIFY(!url.isEmpty());
    m_group = sync(m_owner.client->group.changeGroupPicture(*m_group.id, url));
}

void WebPagesTest::cleanupTestCase() {
    m_server.stop();
    // gpg started an agent for the key's folder; it would outlive the test.
    run(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), m_keys.filePath(QStringLiteral("gnupg")),
                                    QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
}

void WebPagesTest::markupInTheNameIsEscaped() {
    const HttpReply page = m_server.get(QStringLiteral("/invite?code=%1").arg(m_group.code));
    QCOMPARE(page.status, 200);
    QVERIFY(!page.body.contains("<Owls>"));
    QVERIFY(page.body.contains("content=\"Join Night &lt;Owls&gt; &amp; &quot;Co&quot; on Zelvora\""));
    QVERIFY(page.body.contains("<h1>Night &lt;Owls&gt; &amp; &quot;Co&quot;</h1>"));
}

QJsonObject WebPagesTest::publishDownloads() {
    QJsonObject downloads;
    const QString data = m_server.dataDir() + QStringLiteral("/downloads/");

    // Linux: a package, its version and a detached signature made by a new key.
    const QString home = m_keys.filePath(QStringLiteral("gnupg"));
    QDir().mkpath(home);
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStringList gpg{QStringLiteral("--homedir"),
                          home,
                          QStringLiteral("--batch"),
                          QStringLiteral("--pinentry-mode"),
                          QStringLiteral("loopback"),
                          QStringLiteral("--passphrase"),
                          QString()};
    Run made =
        run(QStringLiteral("gpg"),
            gpg + QStringList{QStringLiteral("--quick-gen-key"),
                              QStringLiteral("Zelvora Test <publisher@example.com>"),
                              QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
    if (made.exitCode != 0)
        qFatal("gpg --quick-gen-key: %s", made.out.constData());
    const QByteArray package = QByteArray("!<arch>\ndebian-binary package bytes ").repeated(30000);
    const QString packageFile = data + QStringLiteral("linux/zelvora-linux-latest.deb");
    writeFile(packageFile, package);
    writeFile(packageFile + QStringLiteral(".version"), "1.4.2\n");
    made = run(QStringLiteral("gpg"), gpg + QStringList{QStringLiteral("--output"), packageFile + ".sig",
                                                        QStringLiteral("--detach-sign"), packageFile});
    if (made.exitCode != 0)
        qFatal("gpg --detach-sign: %s", made.out.constData());
    const Run listed = run(QStringLiteral("gpg"),
                           gpg + QStringList{QStringLiteral("--with-colons"), QStringLiteral("--list-keys")});
    const QString fingerprint =
        QRegularExpression(QStringLiteral("^fpr:+([0-9A-F]{40}):"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(listed.out))
            .captured(1);
    downloads[QStringLiteral("linux")] = QJsonObject{
        {QStringLiteral("version"), QStringLiteral("1.4.2")},
        {QStringLiteral("size"), package.size()},
        {QStringLiteral("sha256"),
         QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("fingerprint"), groupedHex(fingerprint)}};

    // Windows: an installer whose certificate table holds a PKCS#7 signature by a new certificate.
    const QString key = m_keys.filePath(QStringLiteral("signer.key"));
    const QString certificate = m_keys.filePath(QStringLiteral("signer.pem"));
    const QString content = m_keys.filePath(QStringLiteral("content.bin"));
    const QString signature = m_keys.filePath(QStringLiteral("signature.der"));
    writeFile(content, "the signed digest");
    for (const QStringList &step :
         {QStringList{
              QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
              QStringLiteral("-subj"), QStringLiteral("/CN=Zelvora Test Publisher"), QStringLiteral("-days"),
              QStringLiteral("2"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate},
          QStringList{QStringLiteral("smime"), QStringLiteral("-sign"), QStringLiteral("-binary"),
                      QStringLiteral("-in"), content, QStringLiteral("-signer"), certificate,
                      QStringLiteral("-inkey"), key, QStringLiteral("-outform"), QStringLiteral("DER"),
                      QStringLiteral("-out"), signature}}) {
        made = run(QStringLiteral("openssl"), step);
        if (made.exitCode != 0)
            qFatal("openssl %s: %s", qPrintable(step.first()), made.out.constData());
    }
    const Run digest =
        run(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-in"), certificate, QStringLiteral("-noout"),
             QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    const QByteArray installer = signedExecutable(readFile(signature));
    const QString installerFile = data + QStringLiteral("windows/zelvora-windows-latest.exe");
    writeFile(installerFile, installer);
    writeFile(installerFile + QStringLiteral(".version"), "1.4.2");
    downloads[QStringLiteral("windows")] = QJsonObject{
        {QStringLiteral("version"), QStringLiteral("1.4.2")},
        {QStringLiteral("size"), installer.size()},
        {QStringLiteral("sha256"),
         QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("fingerprint"),
         groupedHex(QString::fromLatin1(digest.out).section(u'=', 1).trimmed())}};
    return downloads;
}

void WebPagesTest::everyPageInChromium() {
    const QJsonObject downloads = publishDownloads();
    const DiscordLinkStart discord = sync(m_member.client->discord.startLinkFlow());
    const QUrl discordUrl(discord.authorizationUrl);
    const QJsonObject plan{
        {QStringLiteral("origin"), m_server.origin().toString()},
        {QStringLiteral("screenshotDir"), QStringLiteral(ZELVORA_WEB_SCREENSHOTS)},
        {QStringLiteral("invite"),
         QJsonObject{{QStringLiteral("code"), m_group.code},
                     {QStringLiteral("name"), m_name},
                     {QStringLiteral("members"), 2},
                     {QStringLiteral("pictureColor"),
                      QJsonArray{kPictureColor.red(), kPictureColor.green(), kPictureColor.blue()}}}},
        {QStringLiteral("unknownCode"), kUnknownCode},
        {QStringLiteral("discordUrl"), discordUrl.path() + u'?' + discordUrl.query(QUrl::FullyEncoded)},
        {QStringLiteral("downloads"), downloads},
        {QStringLiteral("viewLimit"), kWrongCodesPerAddress}};
    const QString planFile = m_keys.filePath(QStringLiteral("plan.json"));
    QVERIFY(writeFile(planFile, QJsonDocument(plan).toJson()));

    const Run browser =
        run(QStringLiteral("node"), {QStringLiteral(ZELVORA_WEB_TEST_DIR "/pages.test.mjs"), planFile},
            {QStringLiteral("PUPPETEER_SKIP_DOWNLOAD=1")}, 540'000, true);
    QCOMPARE(browser.exitCode, 0);

    // The browser ended past the limit of wrong codes for loopback: a join from the same address
    // is now refused too, whoever asks.
    const Member newcomer = signUp(m_server);
    try {
        sync(newcomer.client->group.joinGroup(m_group.code));
        QFAIL("the join went through");
    } catch (const OperationNotAllowedException &refused) {
        QVERIFY2(refused.message.contains(QLatin1String("Too many attempts")), qPrintable(refused.message));
    }
}

QTEST_GUILESS_MAIN(WebPagesTest)
#include "tst_web_pages.moc"
