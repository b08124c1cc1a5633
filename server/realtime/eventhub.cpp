/*
 * Keeps, per user id, a list of (session, stream id) subscriptions held through QPointer, so a
 * destroyed session leaves a null entry that the next subscribe, unsubscribe or unsubscribeAll
 * prunes. publish turns a committed ChangeSet into up to three kinds of event and hands each to
 * send, which delivers to every live stream of the user and counts deliveries. subscribe enforces
 * the caps given to setLimits and counts refusals, and disconnectUser drops a user's entries and
 * revokes their sessions.
 */
#include "realtime/eventhub.h"

#include "domain/store.h"
#include "realtime/streamsession.h"

#include <QSet>
#include <QUuid>

namespace zelvora::server {

void EventHub::setLimits(int maxStreamsPerUser, int maxSocketsPerUser) {
    m_maxStreamsPerUser = maxStreamsPerUser;
    m_maxSocketsPerUser = maxSocketsPerUser;
}

// operator[] inserts an empty list for an unseen user. Null entries are pruned first so dead
// sessions never count toward a cap, and the socket set starts with the new session, so another
// stream on an already counted socket leaves the count unchanged. With caps 32 and 8, a user
// holding 8 streams on 8 sockets can open a ninth stream on one of those sockets (set stays 8) but
// not on a new one (9 > 8).
bool EventHub::subscribe(qint64 userId, StreamSession *session, const QString &cid) {
    QList<Subscription> &list = m_byUser[userId];
    list.removeIf([](const Subscription &s) { return !s.session; });
    QSet<const StreamSession *> sockets{session};
    for (const Subscription &s : list)
        sockets.insert(s.session);
    // The stream cap compares the existing count with >= because the new stream is not in the list
    // yet; the socket cap uses > because the set already holds the new session.
    if (list.size() >= m_maxStreamsPerUser || sockets.size() > m_maxSocketsPerUser) {
        // Drops the empty list operator[] created, so a refused newcomer leaves no entry behind
        // for publish's isEmpty test or for the scans below.
        if (list.isEmpty())
            m_byUser.remove(userId);
        ++m_refused;
        return false;
    }
    list.append({session, cid});
    return true;
}

void EventHub::unsubscribe(StreamSession *session, const QString &cid) {
    // A session does not know its user id, so every user's list is scanned; null entries are
    // pruned on the way and users left empty are erased.
    for (auto it = m_byUser.begin(); it != m_byUser.end();) {
        it->removeIf(
            [&](const Subscription &s) { return !s.session || (s.session == session && s.cid == cid); });
        it = it->isEmpty() ? m_byUser.erase(it) : std::next(it);
    }
}

void EventHub::unsubscribeAll(StreamSession *session) {
    for (auto it = m_byUser.begin(); it != m_byUser.end();) {
        it->removeIf([&](const Subscription &s) { return !s.session || s.session == session; });
        it = it->isEmpty() ? m_byUser.erase(it) : std::next(it);
    }
}

void EventHub::disconnectUser(qint64 userId) {
    // The list is taken out before revoking because revoke closes the session, whose teardown
    // calls unsubscribeAll and would otherwise edit this list while it is being walked.
    const QList<Subscription> subscriptions = m_byUser.take(userId);
    for (const Subscription &s : subscriptions) {
        if (s.session)
            s.session->revoke();
    }
}

// The total can include null entries not yet pruned.
int EventHub::streamCount() const {
    int n = 0;
    for (const auto &list : m_byUser)
        n += int(list.size());
    return n;
}

void EventHub::send(qint64 userId, const RealtimeEvent &event) {
    const auto it = m_byUser.constFind(userId);
    if (it == m_byUser.constEnd())
        return;
    // deliver can end a session and so reach unsubscribeAll, which edits m_byUser; iterating over
    // a copy keeps that from invalidating the loop, and the copied QPointers still turn null if a
    // session is destroyed.
    const QList<Subscription> subscriptions = *it; // a send may close a session
    for (const Subscription &s : subscriptions) {
        if (s.session) {
            s.session->deliver(s.cid, event);
            ++m_delivered;
        }
    }
}

// Each event kind is built once, so every recipient of one group's event sees the same id. Members
// come from the store at publish time, and a user listed in both groupSetsOf and users gets two
// separate events.
void EventHub::publish(const ChangeSet &changes, const Store &store, Instant now) {
    if (changes.isEmpty() || m_byUser.isEmpty())
        return;
    auto event = [&](RealtimeEventType type, OptInt groupId) {
        RealtimeEvent e;
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.type = type;
        e.groupId = groupId;
        // An empty reason is sent as absent, not as an empty string.
        e.reason = changes.reason.isEmpty() ? OptString() : OptString(changes.reason);
        e.occurredAt = now;
        e.highFrequency = changes.highFrequency;
        return e;
    };
    for (qint64 groupId : changes.groups) {
        const RealtimeEvent e = event(RealtimeEventType::groupInvalidated, groupId);
        for (qint64 userId : store.memberUserIds(groupId))
            send(userId, e);
    }
    if (!changes.groupSetsOf.isEmpty()) {
        const RealtimeEvent e = event(RealtimeEventType::groupsInvalidated, std::nullopt);
        for (qint64 userId : changes.groupSetsOf)
            send(userId, e);
    }
    if (!changes.users.isEmpty()) {
        const RealtimeEvent e = event(RealtimeEventType::userInvalidated, std::nullopt);
        for (qint64 userId : changes.users)
            send(userId, e);
    }
}

} // namespace zelvora::server
