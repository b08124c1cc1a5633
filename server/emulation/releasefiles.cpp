/*
 * Works out what the download page shows about a published file: its size, SHA-256, version and
 * the fingerprint of the key that signed it. ReleaseFiles::facts caches these per path and
 * recomputes them only when the file, its signature or its ".version" file changes. Signatures are
 * parsed by hand. openPgpIssuerFingerprint reads the first OpenPGP packet of a detached signature
 * through Reader. authenticodeSignerFingerprint walks a PE executable's headers to its certificate
 * table and hands the embedded PKCS#7 to OpenSSL. A separate helper picks the download platform
 * from a User-Agent.
 */
#include "emulation/releasefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace zelvora::server::emulation {

namespace {

// Upper-case hex in groups of four digits separated by single blanks. For example, bytes AB CD EF
// give "ABCD EF", and no bytes give an empty string.
QString groupedHex(const QByteArray &bytes) {
    const QString hex = QString::fromLatin1(bytes.toHex()).toUpper();
    QString out;
    for (qsizetype i = 0; i < hex.size(); i += 4) {
        if (!out.isEmpty())
            out += u' ';
        out += hex.mid(i, 4);
    }
    return out;
}

// Reads big-endian numbers and byte runs, failing softly past the end.
class Reader {
public:
    explicit Reader(QByteArrayView data)
        : m_data(data) {}
    // A failure sticks: later reads still work on the remaining bytes, but ok() stays false. A
    // caller can therefore read several fields and check once at the end.
    bool ok() const { return m_ok; }
    qsizetype left() const { return m_data.size() - m_at; }
    // `bytes` must be 1 to 4 to fit in a quint32; for example, bytes 01 02 read with number(2)
    // give 258. On underrun nothing is consumed and 0 is returned.
    quint32 number(int bytes) {
        if (left() < bytes) {
            m_ok = false;
            return 0;
        }
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | quint8(m_data[m_at++]);
        return value;
    }
    // A negative count fails in the same way as running past the end.
    QByteArrayView take(qsizetype count) {
        if (count < 0 || left() < count) {
            m_ok = false;
            return {};
        }
        const QByteArrayView out = m_data.sliced(m_at, count);
        m_at += count;
        return out;
    }

private:
    QByteArrayView m_data;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// The body of the first packet when it is a signature packet (tag 2).
std::optional<QByteArrayView> signaturePacket(QByteArrayView data) {
    Reader in(data);
    const quint32 head = in.number(1);
    // Bit 7 is set in every valid packet header; bit 6 selects the new header format.
    if (!in.ok() || !(head & 0x80))
        return std::nullopt;
    quint32 tag = 0;
    qsizetype length = 0;
    if (head & 0x40) {
        tag = head & 0x3f;
        const quint32 first = in.number(1);
        // New-format lengths use one byte below 192, two bytes from 192 to 223, or 255 followed by
        // four bytes. For example, C5 10 gives (5 << 8) + 16 + 192 = 1488.
        if (first < 192)
            length = first;
        else if (first < 224)
            length = ((first - 192) << 8) + in.number(1) + 192;
        else if (first == 255)
            length = in.number(4);
        else
            return std::nullopt; // partial lengths are not used for signatures
    } else {
        // Old format: the tag sits in bits 5 to 2. The low two bits select a 1-, 2- or 4-byte
        // length, or 3 for a packet that runs to the end of the data.
        tag = (head >> 2) & 0x0f;
        switch (head & 3) {
        case 0:
            length = in.number(1);
            break;
        case 1:
            length = in.number(2);
            break;
        case 2:
            length = in.number(4);
            break;
        default:
            length = in.left();
            break;
        }
    }
    const QByteArrayView body = in.take(length);
    // This single check also catches an underrun in any of the length bytes read above, since the
    // Reader's failure sticks.
    if (!in.ok() || tag != 2)
        return std::nullopt;
    return body;
}

// The issuer fingerprint (subpacket 33) among a v4 signature's subpackets.
QByteArray issuerFingerprint(QByteArrayView subpackets) {
    // Subpacket lengths use the same one-, two- and five-byte scheme as new-format packet headers.
    Reader in(subpackets);
    while (in.left() > 0) {
        const quint32 first = in.number(1);
        qsizetype length = 0;
        if (first < 192)
            length = first;
        else if (first < 255)
            length = ((first - 192) << 8) + in.number(1) + 192;
        else
            length = in.number(4);
        const QByteArrayView packet = in.take(length);
        // A zero-length subpacket has no type byte, so the walk stops there with nothing.
        if (!in.ok() || packet.isEmpty())
            return {};
        // Masking with 0x7f drops the critical bit from the type byte; what follows the key
        // version byte is the fingerprint.
        if ((quint8(packet[0]) & 0x7f) == 33 && packet.size() >= 2)
            return packet.sliced(2).toByteArray(); // after the type and the key version
    }
    return {};
}

// Strips ASCII armour. The base64 lines after the first empty line inside the block, and before
// the '='-prefixed checksum line, are joined and decoded. The END marker lies outside the slice,
// so it is never read as base64, and trimming also drops a trailing '\r'. Armour with no empty
// line yields nothing.
QByteArray dearmor(const QByteArray &text) {
    const qsizetype begin = text.indexOf("-----BEGIN PGP SIGNATURE-----");
    const qsizetype end = text.indexOf("-----END PGP SIGNATURE-----");
    if (begin < 0 || end < begin)
        return {};
    QByteArray base64;
    bool inBody = false;
    for (const QByteArray &raw : text.mid(begin, end - begin).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!inBody) {
            inBody = line.isEmpty(); // the armour headers end with an empty line
            continue;
        }
        if (line.startsWith('='))
            break; // the checksum
        base64 += line;
    }
    return QByteArray::fromBase64(base64);
}

} // namespace

// For example, "Mozilla/5.0 (Linux; Android 14; …)" would count as Linux without the loop below.
// Matching is case-sensitive, and macOS agents contain none of the markers, so they get nothing.
std::optional<Platform> platformFromUserAgent(QByteArrayView userAgent) {
    const QByteArray agent = userAgent.toByteArray();
    // Phones and tablets name the desktop systems they are built on; they get neither download.
    for (const char *other : {"Android", "iPhone", "iPad", "CrOS", "Windows Phone"}) {
        if (agent.contains(other))
            return std::nullopt;
    }
    if (agent.contains("Windows NT"))
        return Platform::Windows;
    if (agent.contains("Linux") || agent.contains("X11"))
        return Platform::Linux;
    return std::nullopt;
}

QString openPgpIssuerFingerprint(const QByteArray &signature) {
    // Input that starts with dashes or holds the BEGIN marker is treated as armour; anything else
    // is read as binary packets.
    const QByteArray binary = signature.startsWith("-----") || signature.contains("-----BEGIN PGP SIGNATURE")
                                  ? dearmor(signature)
                                  : signature;
    const auto packet = signaturePacket(binary);
    if (!packet)
        return {};
    Reader in(*packet);
    // Only version 4 is read; any other version gives an empty result. After the version come
    // three one-byte fields, then the two length-prefixed subpacket areas.
    if (in.number(1) != 4) // v4 signatures: version, type, key algorithm, hash algorithm
        return {};
    in.take(3);
    const QByteArrayView hashed = in.take(in.number(2));
    const QByteArrayView unhashed = in.take(in.number(2));
    if (!in.ok())
        return {};
    // The hashed area is tried first because the signature covers it; the unhashed area is only a
    // fallback.
    QByteArray fingerprint = issuerFingerprint(hashed);
    if (fingerprint.isEmpty())
        fingerprint = issuerFingerprint(unhashed);
    return groupedHex(fingerprint);
}

// Reads only the headers and the certificate table, never the whole file. The table's directory
// entry holds a file offset rather than a memory address, so it is reached with a plain seek.
QString authenticodeSignerFingerprint(const QString &executable) {
    QFile file(executable);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto readAt = [&file](qint64 offset, qint64 count) {
        return file.seek(offset) ? file.read(count) : QByteArray();
    };
    // le reads little-endian without bounds checks, so each call site checks the buffer length
    // first.
    const auto le = [](QByteArrayView bytes, int at, int width) {
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | quint8(bytes[at + i]);
        return value;
    };
    const QByteArray dos = readAt(0, 64);
    if (dos.size() < 64 || !dos.startsWith("MZ"))
        return {};
    // The DOS header stores the offset of the "PE\0\0" signature at 0x3c.
    const quint32 peOffset = le(dos, 0x3c, 4);
    // Signature, file header (20 bytes), then the optional header up to its data directories.
    const QByteArray pe = readAt(peOffset, 24 + 112 + 16 * 8);
    if (pe.size() < 24 + 2 || !pe.startsWith(QByteArrayView("PE\0\0", 4)))
        return {};
    const quint32 magic = le(pe, 24, 2);
    // Magic 0x20b marks the 64-bit optional header, whose data directories start at 112 instead of
    // 96. The security entry is then at 24 + 112 + 32 = 168, so 176 bytes are needed; in the
    // 32-bit case it is at 152 and 160 bytes are needed.
    const int directories = 24 + (magic == 0x20b ? 112 : 96);
    const int security = directories + 4 * 8; // the certificate table is directory 4
    if (pe.size() < security + 8)
        return {};
    const quint32 tableOffset = le(pe, security, 4);
    const quint32 tableSize = le(pe, security + 4, 4);
    // A zero offset means the file has no table. The 1 MiB cap bounds the read, and the table must
    // end inside the file.
    if (tableOffset == 0 || tableSize < 8 || tableSize > 1024 * 1024 ||
        qint64(tableOffset) + tableSize > file.size())
        return {};
    const QByteArray table = readAt(tableOffset, tableSize);
    // WIN_CERTIFICATE: length, revision, type (2: PKCS#7 signed data), then the DER structure.
    if (table.size() < 8 || le(table, 6, 2) != 2)
        return {};
    // The entry's own length is used only up to the bytes actually read. Eight of them are the
    // header, so a length of 8 or less leaves no signature.
    const quint32 length = std::min<quint32>(le(table, 0, 4), quint32(table.size()));
    if (length <= 8)
        return {};
    const auto *der = reinterpret_cast<const unsigned char *>(table.constData() + 8);
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> pkcs7(d2i_PKCS7(nullptr, &der, long(length - 8)),
                                                        &PKCS7_free);
    if (!pkcs7 || !PKCS7_type_is_signed(pkcs7.get()))
        return {};
    // PKCS7_get0_signers returns a new stack whose certificates still belong to pkcs7, so only the
    // stack is freed. Declared after pkcs7, it is destroyed first.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> signers(
        PKCS7_get0_signers(pkcs7.get(), nullptr, 0), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    if (!signers || sk_X509_num(signers.get()) < 1)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Only the first signer counts. Its SHA-256 digest over the certificate is 32 bytes, shown as
    // 16 groups.
    if (X509_digest(sk_X509_value(signers.get(), 0), EVP_sha256(), digest, &digestLength) != 1)
        return {};
    return groupedHex(QByteArray(reinterpret_cast<const char *>(digest), int(digestLength)));
}

std::optional<ReleaseFacts> ReleaseFiles::facts(const QString &file, const QString &signatureFile) {
    const QFileInfo info(file);
    // A missing path or a directory gives nothing and leaves the cache untouched.
    if (!info.isFile())
        return std::nullopt;
    const QFileInfo signature(signatureFile);
    const QFileInfo version(file + QStringLiteral(".version"));
    // The lock is held through hashing, so concurrent calls wait for each other whatever file they
    // ask about. A second request for the same changed file then finds the fresh entry instead of
    // hashing it again.
    QMutexLocker lock(&m_mutex);
    // operator[] inserts a default entry with size −1, which never equals a real size, so a new
    // path always misses. Missing signature or version files give invalid times that compare
    // equal, so such an entry stays a hit until the file appears.
    Entry &entry = m_cache[file];
    if (entry.size == info.size() && entry.modified == info.lastModified() &&
        entry.signatureModified == signature.lastModified() &&
        entry.versionModified == version.lastModified())
        return entry.facts;

    ReleaseFacts facts;
    facts.size = info.size();
    QFile bytes(file);
    // Returning here leaves the entry at its default, so the next call tries again.
    if (!bytes.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&bytes);
    facts.sha256 = QString::fromLatin1(hash.result().toHex());
    QFile versionFile(version.filePath());
    if (versionFile.open(QIODevice::ReadOnly)) {
        const QString line = QString::fromUtf8(versionFile.readLine(64)).trimmed();
        // Only a plain version number: it becomes part of a file name and a shell command.
        static const QRegularExpression plain(QStringLiteral("^[0-9][0-9A-Za-z.+~-]{0,40}$"));
        // The line must start with a digit and is at most 41 characters. For example, "2.4.1~rc1"
        // is kept, while "v2.4" and "1.0 beta" leave the version empty.
        if (plain.match(line).hasMatch())
            facts.version = line;
    }
    if (signatureFile.isEmpty()) {
        // An empty signature path means the installer carries its own Authenticode signature.
        facts.publisherFingerprint = authenticodeSignerFingerprint(file);
    } else {
        QFile detached(signatureFile);
        if (detached.open(QIODevice::ReadOnly))
            facts.publisherFingerprint = openPgpIssuerFingerprint(detached.read(64 * 1024));
    }
    // The entry records the sizes and times read before hashing, so the next call compares against
    // those.
    entry = Entry{info.size(), info.lastModified(), signature.lastModified(), version.lastModified(), facts};
    return facts;
}

} // namespace zelvora::server::emulation
