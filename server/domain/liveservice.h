#pragma once
// What happens while a hop runs: the flare gun, temporary mutes, voice cues, shared locations
// and the (simulated) Discord voice channel's joins and leaves.

#include "domain/access.h"
#include "domain/changes.h"
#include "domain/taskqueue.h"
#include "endpoints.h"

#include <stdexcept>

namespace zelvora::server {

/// A development call that can't be applied (unknown Discord user or channel).
class SimulationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LiveService {
public:
    LiveService(const ServiceContext &ctx, TaskQueue &tasks)
        : m_ctx(ctx)
        , m_access(ctx.store)
        , m_tasks(tasks) {}

    Group sendFlareGun(qint64 userId, const endpoints::group_sendFlareGun::Args &args, ChangeSet &changes);
    Group muteUserInCurrentHop(qint64 userId, const endpoints::group_muteUserInCurrentHop::Args &args,
                               ChangeSet &changes);
    Group unmuteUserInCurrentHop(qint64 userId, const endpoints::group_unmuteUserInCurrentHop::Args &args,
                                 ChangeSet &changes);
    IntList
    getCurrentHopMutedGroupUserIds(qint64 userId,
                                   const endpoints::group_getCurrentHopMutedGroupUserIds::Args &args) const;
    bool playUserSound(qint64 userId, const endpoints::group_playUserSound::Args &args, ChangeSet &changes);
    bool requestOutroPlayback(qint64 userId, const endpoints::group_requestOutroPlayback::Args &args,
                              ChangeSet &changes);
    Group updateGroupUserLocation(qint64 userId, const endpoints::group_updateGroupUserLocation::Args &args,
                                  ChangeSet &changes);

    /// Applies a voice-state change of the simulated Discord server. Throws SimulationError.
    void applyVoiceState(const DiscordVoiceStateEvent &event, ChangeSet &changes);
    /// Runs a due mute-expiry task.
    void runMuteExpiry(const ScheduledTask &task, ChangeSet &changes);

private:
    Group reload(qint64 groupId) const { return m_ctx.store.loadGroup(groupId, m_ctx.now()); }
    /// The caller's hop when voice cues can play there; nothing otherwise.
    std::optional<HopAccess> cueTarget(qint64 userId, qint64 hopSessionId) const;
    void queueCue(const HopAccess &access, qint64 userId, const QString &kind, const QString &url,
                  bool disconnectAfter);
    void joinVoice(qint64 userId, const QString &channelId, ChangeSet &changes);
    void leaveVoice(qint64 userId, const OptString &channelId, ChangeSet &changes);

    const ServiceContext &m_ctx;
    Access m_access;
    TaskQueue &m_tasks;
};

} // namespace zelvora::server
