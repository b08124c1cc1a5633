/*
 * Keeps resumable-upload sessions as rows of upload_sessions, plus one folder per session holding
 * its parts as files 0, 1, 2 and so on. open() makes the secret id and stores only its SHA-256
 * hex; find() hashes an incoming id to find the row and closes the session if it has expired.
 * nextPartPath() and addPart() share the `parts` counter so parts land at consecutive indexes, and
 * segments() lists them in that order for the final read. finish() keeps the row marked final but
 * deletes the parts, while close() deletes both.
 */
#include "emulation/uploadsessions.h"

#include "emulation/emulationcontext.h"
#include "emulation/emulationdatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>
#include <QVariant>

namespace zelvora::server::emulation {

namespace {

const QString kSessions = QStringLiteral("storage/sessions");

// Column order must match the SELECT lists in find() and removeExpired().
UploadSession readSession(QSqlQuery &query) {
    UploadSession s;
    s.idHash = query.value(0).toString();
    s.folder = query.value(1).toString();
    s.bucket = query.value(2).toString();
    s.name = query.value(3).toString();
    s.ownerUid = query.value(4).toString();
    s.contentType = query.value(5).toString();
    s.totalSize = query.value(6).toLongLong();
    s.received = query.value(7).toLongLong();
    s.parts = query.value(8).toInt();
    s.final = query.value(9).toBool();
    s.createdAtMs = query.value(10).toLongLong();
    s.expiresAtMs = query.value(11).toLongLong();
    return s;
}

} // namespace

UploadSessions::UploadSessions(EmulationDatabase &database, const EmulationContext &context)
    : m_database(database)
    , m_context(context) {}

QString UploadSessions::hashOf(const QString &id) {
    // A 64-character lowercase hex digest: a fixed-length lookup key that does not reveal the id.
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString UploadSessions::folderPath(const QString &folder) const {
    return m_context.dataPath(kSessions + u'/' + folder);
}

QString UploadSessions::initialize() {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_context.dataPath(kSessions)))
        return QStringLiteral("cannot create %1").arg(m_context.dataPath(kSessions));
    // Expired sessions are closed first. Then any entry not named by a remaining row is deleted,
    // such as a folder left by open() when its insert threw.
    removeExpired();
    QSet<QString> named;
    QSqlQuery rows = m_database.exec(QStringLiteral("SELECT folder FROM upload_sessions"));
    while (rows.next())
        named.insert(rows.value(0).toString());
    QDir sessions(m_context.dataPath(kSessions));
    for (const QString &folder :
         sessions.entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!named.contains(folder)) {
            // An entry may be a folder or a stray file, so both removals are attempted.
            QDir(sessions.filePath(folder)).removeRecursively();
            sessions.remove(folder);
        }
    }
    return {};
}

QString UploadSessions::open(UploadSession session) {
    // 32 bytes from the system generator, base64url-encoded without padding, give a 43-character
    // id, well within find()'s 128-character limit.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QString id =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    session.idHash = hashOf(id);
    // The folder name is random and unrelated to the id, so a path never reveals the id.
    session.folder = QUuid::createUuid().toString(QUuid::Id128);
    session.received = 0;
    session.parts = 0;
    session.createdAtMs = m_context.nowMs();
    session.expiresAtMs = session.createdAtMs + lifetimeMs;
    // The folder exists before the row does. If it cannot be made, no row is written.
    if (!QDir().mkpath(folderPath(session.folder)))
        throw DatabaseError("cannot create an upload session folder");
    m_database.exec(
        QStringLiteral("INSERT INTO upload_sessions (id_hash, folder, bucket, name, owner_uid, content_type, "
                       "total_size, received, parts, created_at, expires_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {session.idHash, session.folder, session.bucket, session.name, session.ownerUid, session.contentType,
         session.totalSize, session.received, session.parts, session.createdAtMs, session.expiresAtMs});
    return id;
}

std::optional<UploadSession> UploadSessions::find(const QString &id) {
    // Empty or over-long ids are rejected before any hashing or query.
    if (id.isEmpty() || id.size() > 128)
        return std::nullopt;
    QSqlQuery query = m_database.exec(
        QStringLiteral("SELECT id_hash, folder, bucket, name, owner_uid, content_type, total_size, received, "
                       "parts, final, created_at, expires_at FROM upload_sessions WHERE id_hash = ?"),
        {hashOf(id)});
    if (!query.next())
        return std::nullopt;
    UploadSession session = readSession(query);
    // A session whose expiry equals the current time already counts as expired and is dropped with
    // its parts.
    if (session.expiresAtMs <= m_context.nowMs()) {
        close(session);
        return std::nullopt;
    }
    return session;
}

QString UploadSessions::nextPartPath(const UploadSession &session) const {
    // The part count is the next index: after two parts, the next one goes to "<folder>/2".
    return folderPath(session.folder) + u'/' + QString::number(session.parts);
}

void UploadSessions::addPart(UploadSession &session, qint64 bytes) {
    session.received += bytes;
    session.parts += 1;
    m_database.exec(QStringLiteral("UPDATE upload_sessions SET received = ?, parts = ? WHERE id_hash = ?"),
                    {session.received, session.parts, session.idHash});
}

QList<FileSegment> UploadSessions::segments(const UploadSession &session) const {
    QList<FileSegment> parts;
    for (int i = 0; i < session.parts; ++i)
        parts.append(FileSegment{folderPath(session.folder) + u'/' + QString::number(i)});
    return parts;
}

void UploadSessions::finish(UploadSession &session) {
    session.final = true;
    m_database.exec(QStringLiteral("UPDATE upload_sessions SET final = 1 WHERE id_hash = ?"),
                    {session.idHash});
    // The parts go, but the row stays until removeExpired() drops it at its expiry.
    QDir(folderPath(session.folder)).removeRecursively();
}

void UploadSessions::close(const UploadSession &session) {
    m_database.exec(QStringLiteral("DELETE FROM upload_sessions WHERE id_hash = ?"), {session.idHash});
    QDir(folderPath(session.folder)).removeRecursively();
}

void UploadSessions::removeExpired() {
    QSqlQuery query = m_database.exec(
        QStringLiteral("SELECT id_hash, folder, bucket, name, owner_uid, content_type, total_size, received, "
                       "parts, final, created_at, expires_at FROM upload_sessions WHERE expires_at <= ?"),
        {m_context.nowMs()});
    // All rows are read before any is deleted, so the query is not walked while close() changes
    // the table.
    QList<UploadSession> expired;
    while (query.next())
        expired.append(readSession(query));
    for (const UploadSession &session : expired)
        close(session);
}

} // namespace zelvora::server::emulation
