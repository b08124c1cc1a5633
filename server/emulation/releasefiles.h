#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace zelvora::server::emulation {

// The desktop platforms the web site offers a download for.
enum class Platform { Windows, Linux };

// The platform a browser runs on, from its User-Agent; nothing for the others (macOS, phones,
// ChromeOS, robots).
std::optional<Platform> platformFromUserAgent(QByteArrayView userAgent);

// What the download page tells about one published file.
struct ReleaseFacts {
    qint64 size = 0;
    // Read from "<file>.version" beside the file (its first line); empty when there is none.
    QString version;
    // Lower-case hex.
    QString sha256;
    // The publisher key's fingerprint in upper-case hex groups of four: the OpenPGP key that made
    // the Linux package's detached signature, the certificate that signed the Windows installer.
    // Empty when the file carries no signature this reads.
    QString publisherFingerprint;
};

// The fingerprint of the key that made an OpenPGP signature (binary or ASCII-armoured), from its
// issuer fingerprint subpacket; empty when there is none.
QString openPgpIssuerFingerprint(const QByteArray &signature);

// The SHA-256 fingerprint of the certificate that signed a Windows executable (Authenticode),
// read from the file's certificate table; empty when the file is not signed.
QString authenticodeSignerFingerprint(const QString &executable);

// Facts about published files, worked out once per version of a file (its size and modification
// time) since hashing a large installer is not free.
class ReleaseFiles {
public:
    // The facts of `file`, whose signature is `signatureFile` (empty: the file carries its own).
    std::optional<ReleaseFacts> facts(const QString &file, const QString &signatureFile = {});

private:
    struct Entry {
        qint64 size = -1;
        QDateTime modified;
        QDateTime signatureModified;
        QDateTime versionModified;
        ReleaseFacts facts;
    };
    QMutex m_mutex;
    QHash<QString, Entry> m_cache;
};

} // namespace zelvora::server::emulation
