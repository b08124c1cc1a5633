#pragma once
// The account calls: the user's own record, voice-cue sounds, and the simulated Discord link.

#include "domain/access.h"
#include "domain/changes.h"
#include "endpoints.h"

namespace zelvora::server {

class UserService {
public:
    explicit UserService(const ServiceContext &ctx)
        : m_ctx(ctx) {}

    User getCurrentUser(qint64 userId) const { return m_ctx.store.loadUser(userId); }
    User changeUserFullName(qint64 userId, const endpoints::user_changeUserFullName::Args &args,
                            ChangeSet &changes);
    User changeUserPicture(qint64 userId, const endpoints::user_changeUserPicture::Args &args,
                           ChangeSet &changes);
    User changeIntroSoundUrl(qint64 userId, const endpoints::user_changeIntroSoundUrl::Args &args,
                             ChangeSet &changes);
    User changeOutroSoundUrl(qint64 userId, const endpoints::user_changeOutroSoundUrl::Args &args,
                             ChangeSet &changes);
    UserSound createUserSound(qint64 userId, const endpoints::user_createUserSound::Args &args,
                              ChangeSet &changes);
    void deleteUserSound(qint64 userId, const endpoints::user_deleteUserSound::Args &args,
                         ChangeSet &changes);
    QList<UserSound> listUserSounds(qint64 userId) const { return m_ctx.store.liveSounds(userId); }
    UserSound renameUserSound(qint64 userId, const endpoints::user_renameUserSound::Args &args,
                              ChangeSet &changes);
    bool isVoiceCuePlaybackEnabled(qint64 userId) const;

    /// The caller's calendar feed, made on the first call. Only the hash of its token is kept, so
    /// the address is in the answer of the call that made it and in no later one.
    CalendarFeed getCalendarFeed(qint64 userId);
    /// A new feed address for the caller; the previous one opens nothing from now on.
    CalendarFeed rotateCalendarFeed(qint64 userId);

    User disconnectDiscord(qint64 userId, ChangeSet &changes);
    DiscordGateStatus discordGateStatus(qint64 userId) const;
    DiscordLinkStart startDiscordLink(qint64 userId);
    /// Links the Discord account chosen on the link page to the user who started the flow.
    /// Returns an error code for the result link, empty on success.
    QString completeDiscordLink(qint64 userId, const QString &discordUserId, const QString &username,
                                ChangeSet &changes);

private:
    User changeCue(qint64 userId, const char *column, const OptString &url, ChangeSet &changes);
    /// The user changed: they and every member of their groups see it.
    void userChanged(qint64 userId, ChangeSet &changes) const;
    UserSound ownSound(qint64 userId, qint64 soundId) const;
    /// Replaces the user's feed token with a new one and answers with its address.
    CalendarFeed newCalendarFeed(qint64 userId);

    const ServiceContext &m_ctx;
};

} // namespace zelvora::server
