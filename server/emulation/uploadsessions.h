#pragma once

#include "emulation/uploadhasher.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelvora::server::emulation {

class EmulationDatabase;
struct EmulationContext;

// A resumable upload in progress.
struct UploadSession {
    QString idHash; // SHA-256 (hex) of the session id in the upload address
    QString folder; // random name of the folder under storage/sessions that holds the parts
    QString bucket;
    QString name;
    QString ownerUid;
    QString contentType;
    qint64 totalSize = 0; // declared at the start; reserved against the owner's quota
    qint64 received = 0;
    int parts = 0;
    bool final = false; // stored as an object; kept until it expires so that a client whose last
                        // answer was lost can ask
    qint64 createdAtMs = 0;
    qint64 expiresAtMs = 0;
};

// The resumable upload sessions: rows in the emulation database, and the parts received so far as
// files named by their index in a folder of a random name. Neither the session id nor the object
// name ever reaches a file path; the id is stored only as its hash. A session lasts a day from its
// start and is then dropped with its parts.
class UploadSessions {
public:
    static constexpr qint64 lifetimeMs = 24 * 3600 * 1000;

    UploadSessions(EmulationDatabase &database, const EmulationContext &context);

    // Creates the sessions folder and drops expired sessions and folders without a session; returns
    // an error text, empty on success.
    QString initialize();
    // Stores a new session (its hash, folder and times are filled here) and returns its id.
    QString open(UploadSession session);
    // The live session of an id; expired sessions are dropped on the way.
    std::optional<UploadSession> find(const QString &id);
    // Where the session's next part goes.
    QString nextPartPath(const UploadSession &session) const;
    // Records a part written to nextPartPath().
    void addPart(UploadSession &session, qint64 bytes);
    // The parts in order.
    QList<FileSegment> segments(const UploadSession &session) const;
    // Marks the session stored and removes its parts.
    void finish(UploadSession &session);
    // Removes the session and its parts.
    void close(const UploadSession &session);
    void removeExpired();

    static QString hashOf(const QString &id);

private:
    QString folderPath(const QString &folder) const;

    EmulationDatabase &m_database;
    const EmulationContext &m_context;
};

} // namespace zelvora::server::emulation
