#pragma once
// What a call changed, as the realtime stream announces it once the call's writes are committed.

#include <QSet>
#include <QString>

namespace zelvora::server {

struct ChangeSet {
    /// Groups whose record changed: every present member gets groupInvalidated.
    QSet<qint64> groups;
    /// Users whose set of groups changed: groupsInvalidated.
    QSet<qint64> groupSetsOf;
    /// Users whose own record changed: userInvalidated.
    QSet<qint64> users;
    /// A burst of live updates (voice, location).
    bool highFrequency = false;
    QString reason;

    bool isEmpty() const { return groups.isEmpty() && groupSetsOf.isEmpty() && users.isEmpty(); }
    void merge(const ChangeSet &other) {
        groups.unite(other.groups);
        groupSetsOf.unite(other.groupSetsOf);
        users.unite(other.users);
        highFrequency = highFrequency || other.highFrequency;
        if (reason.isEmpty())
            reason = other.reason;
    }
};

} // namespace zelvora::server
