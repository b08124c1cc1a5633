#pragma once
// The hop calls: proposing, confirming, attending, delays, agenda and ending, with the scoring
// that closes an online hop and the automatic end two hours after the hop time.

#include "domain/access.h"
#include "domain/changes.h"
#include "domain/taskqueue.h"
#include "endpoints.h"

namespace zelvora::server {

class HopService {
public:
    HopService(const ServiceContext &ctx, TaskQueue &tasks)
        : m_ctx(ctx)
        , m_access(ctx.store)
        , m_tasks(tasks) {}

    Group createNewHopSession(qint64 userId, const endpoints::group_createNewHopSession::Args &args,
                              ChangeSet &changes);
    Group confirmProposedTime(qint64 userId, const endpoints::group_confirmProposedTime::Args &args,
                              ChangeSet &changes);
    Group attendHopSession(qint64 userId, const endpoints::group_attendHopSession::Args &args,
                           ChangeSet &changes);
    Group changeAttendance(qint64 userId, const endpoints::group_changeAttendance::Args &args,
                           ChangeSet &changes);
    Group setDelayStatus(qint64 userId, const endpoints::group_setDelayStatus::Args &args,
                         ChangeSet &changes);
    Group changeHopAgenda(qint64 userId, const endpoints::group_changeHopAgenda::Args &args,
                          ChangeSet &changes);
    Group endHopSession(qint64 userId, const endpoints::group_endHopSession::Args &args, ChangeSet &changes);

    /// Ends the hop (when it has not ended yet) and scores it. Used by the creator's call and by
    /// the automatic end.
    void endHop(const HopSession &hop, const QString &reason, ChangeSet &changes);
    /// Runs a due automatic-end task.
    void runAutoEnd(const ScheduledTask &task, ChangeSet &changes);

private:
    Group reload(qint64 groupId) const { return m_ctx.store.loadGroup(groupId, m_ctx.now()); }
    /// Sets the caller's own attendance of a confirmed, running hop.
    void setAttendance(const HopSession &hop, const GroupUser &me, bool isAttending,
                       std::optional<qint64> delayMinutes, bool keepDelayWhenNull);
    QString newVoiceChannelId() const;

    const ServiceContext &m_ctx;
    Access m_access;
    TaskQueue &m_tasks;
};

} // namespace zelvora::server
