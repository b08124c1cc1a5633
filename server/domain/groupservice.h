#pragma once
// The group calls that concern groups and memberships: listing, creating, joining, leaving,
// deleting, renaming, pictures and memories.

#include "domain/access.h"
#include "domain/changes.h"
#include "domain/taskqueue.h"
#include "endpoints.h"

namespace zelvora::server {

class GroupService {
public:
    /// The range of the join codes of new groups.
    static constexpr qint64 kCodeMin = 100'000'000'000;
    static constexpr qint64 kCodeMax = 999'999'999'999;
    /// The longest reason a report may give, after trimming.
    static constexpr int kReportReasonMax = 500;

    GroupService(const ServiceContext &ctx, TaskQueue &tasks)
        : m_ctx(ctx)
        , m_access(ctx.store)
        , m_tasks(tasks) {}

    QList<Group> getGroups(qint64 userId) const;
    Group getGroup(qint64 userId, const endpoints::group_getGroup::Args &args) const;
    Group createGroup(qint64 userId, const endpoints::group_createGroup::Args &args, ChangeSet &changes);
    Group joinGroup(qint64 userId, const endpoints::group_joinGroup::Args &args, ChangeSet &changes);
    std::optional<Group> leaveGroup(qint64 userId, const endpoints::group_leaveGroup::Args &args,
                                    ChangeSet &changes);
    void deleteGroup(qint64 userId, const endpoints::group_deleteGroup::Args &args, ChangeSet &changes);
    /// Deletes the group whoever created it (the operator's `groups delete`); false when there is none.
    bool deleteGroupAsOperator(qint64 groupId, ChangeSet &changes);
    Group changeGroupName(qint64 userId, const endpoints::group_changeGroupName::Args &args,
                          ChangeSet &changes);
    Group changeGroupPicture(qint64 userId, const endpoints::group_changeGroupPicture::Args &args,
                             ChangeSet &changes);
    /// Records (or renews) the caller's report of the group for the operator.
    void reportGroup(qint64 userId, const endpoints::group_reportGroup::Args &args);
    Group deleteGroupMemory(qint64 userId, const endpoints::group_deleteGroupMemory::Args &args,
                            ChangeSet &changes);

    /// Adds a picture or video that the caller uploaded to this server's storage as a memory of the
    /// group: the object must be the caller's, under "uploads/", of the stated kind and within the
    /// size cap, and the group below its memory cap.
    Group addGroupMemory(qint64 userId, const endpoints::group_addGroupMemory::Args &args,
                         ChangeSet &changes);
    /// The longest caption, after trimming.
    static constexpr int kCaptionMax = 200;

    /// Stores a memory as if the member had uploaded it (development mode).
    qint64 addMemory(qint64 groupId, qint64 uploaderUserId, const QString &mediaUrl,
                     GroupMemoryMediaType type, const OptString &caption, qint64 fileSizeBytes,
                     ChangeSet &changes);

private:
    Group reload(qint64 groupId) const { return m_ctx.store.loadGroup(groupId, m_ctx.now()); }
    qint64 unusedCode() const;
    void removeGroup(qint64 groupId);
    /// Drops a departing member's part in hops that have not ended.
    void withdrawFromOpenHops(qint64 groupUserId);

    const ServiceContext &m_ctx;
    Access m_access;
    TaskQueue &m_tasks;
};

} // namespace zelvora::server
