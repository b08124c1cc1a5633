/*
 * Carries out the account calls for one signed-in user. Each change writes its row, records in the
 * ChangeSet who must be told, and answers with the reloaded record. A voice-cue choice is checked
 * against the user's live sounds, and a deleted sound is only marked with deleted_at and cleared
 * from any cue that still points at it. The calendar feed keeps only a hash of its token, so its
 * address is returned only by the call that makes the token. Discord linking starts through a hook
 * in the context and ends in completeDiscordLink, which reports failures as codes instead of
 * refusing.
 */
#include "domain/userservice.h"

#include "domain/calendarfeed.h"
#include "domain/rows.h"
#include "domain/rules.h"
#include "domain/storagecheck.h"

namespace zelvora::server {

using namespace rows;

// Marks the user and every group they belong to, so members of those groups are told as well. The
// reason overwrites any earlier one in the set.
void UserService::userChanged(qint64 userId, ChangeSet &changes) const {
    changes.users.insert(userId);
    for (qint64 groupId : m_ctx.store.groupIdsOf(userId))
        changes.groups.insert(groupId);
    changes.reason = QStringLiteral("user changed");
}

User UserService::changeUserFullName(qint64 userId, const endpoints::user_changeUserFullName::Args &args,
                                     ChangeSet &changes) {
    const QString name =
        rules::checkedName(args.newFullName, 1, rules::kFullNameMax, QStringLiteral("A name"));
    m_ctx.db.update(QStringLiteral("UPDATE users SET full_name = ? WHERE id = ?"), {name, userId});
    userChanged(userId, changes);
    return m_ctx.store.loadUser(userId);
}

User UserService::changeUserPicture(qint64 userId, const endpoints::user_changeUserPicture::Args &args,
                                    ChangeSet &changes) {
    const User me = m_ctx.store.loadUser(userId);
    // The address is checked against the uploads/ prefix and the user's uid before it is written.
    checkStorageUrl(m_ctx, args.imageUrl, QStringLiteral("uploads/"), me.uid, QStringLiteral("The picture"));
    m_ctx.db.update(QStringLiteral("UPDATE users SET picture = ? WHERE id = ?"), {args.imageUrl, userId});
    userChanged(userId, changes);
    return m_ctx.store.loadUser(userId);
}

User UserService::changeCue(qint64 userId, const char *column, const OptString &url, ChangeSet &changes) {
    // An empty url clears the cue without any check. A set one must equal the audio address of a
    // sound returned by liveSounds.
    if (url) {
        bool found = false;
        for (const UserSound &s : m_ctx.store.liveSounds(userId))
            found = found || s.audioUrl == *url;
        if (!found)
            rules::refuse(QStringLiteral("Choose one of your own sounds."));
    }
    // `column` is one of two fixed names chosen by the callers below, never input.
    m_ctx.db.update(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(QLatin1String(column)),
                    {v(url), userId});
    userChanged(userId, changes);
    return m_ctx.store.loadUser(userId);
}

User UserService::changeIntroSoundUrl(qint64 userId, const endpoints::user_changeIntroSoundUrl::Args &args,
                                      ChangeSet &changes) {
    return changeCue(userId, "intro_sound_url", args.audioUrl, changes);
}

User UserService::changeOutroSoundUrl(qint64 userId, const endpoints::user_changeOutroSoundUrl::Args &args,
                                      ChangeSet &changes) {
    return changeCue(userId, "outro_sound_url", args.audioUrl, changes);
}

UserSound UserService::createUserSound(qint64 userId, const endpoints::user_createUserSound::Args &args,
                                       ChangeSet &changes) {
    const QString name =
        rules::checkedName(args.name, 1, rules::kSoundNameMax, QStringLiteral("A sound name"));
    // Duration and size are checked as the caller declared them, and zero or negative values are
    // refused as well as too large ones.
    if (args.duration <= Duration(0) || args.duration > rules::kMaxSoundDuration)
        rules::refuse(QStringLiteral("A sound can be at most 20 seconds long."));
    if (args.fileSizeBytes <= 0 || args.fileSizeBytes > rules::kMaxSoundBytes)
        rules::refuse(QStringLiteral("A sound file can be at most 10 MiB."));
    // The count is of sounds already kept, so with a limit of N the call that would make sound N+1
    // is refused.
    if (m_ctx.store.liveSounds(userId).size() >= rules::kMaxSounds)
        rules::refuse(QStringLiteral("You can keep at most %1 sounds.").arg(rules::kMaxSounds));
    const User me = m_ctx.store.loadUser(userId);
    const auto object = checkStorageUrl(m_ctx, args.audioUrl, QStringLiteral("voice-cues/"), me.uid,
                                        QStringLiteral("The sound"));
    // checkStorageUrl may find no object, and then only the declared size was checked. Otherwise
    // the stored object's real size is checked too.
    if (object && object->size > rules::kMaxSoundBytes)
        rules::refuse(QStringLiteral("A sound file can be at most 10 MiB."));
    const Instant now = m_ctx.now();
    const qint64 id = m_ctx.db.insert(
        QStringLiteral(
            "INSERT INTO user_sounds (user_id, name, audio_url, duration_us, file_size_bytes, date_created,"
            " date_updated) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {userId, name, args.audioUrl, v(args.duration), args.fileSizeBytes, v(now), v(now)});
    // Only the user is marked here, not their groups, unlike userChanged.
    changes.users.insert(userId);
    changes.reason = QStringLiteral("sound added");
    return *m_ctx.store.findSound(id);
}

UserSound UserService::ownSound(qint64 userId, qint64 soundId) const {
    const auto sound = m_ctx.store.findSound(soundId);
    // A sound of another user and a deleted one get the same refusal as a missing one, so the
    // answer does not tell them apart.
    if (!sound || sound->userId != userId || sound->deletedAt)
        rules::refuse(QStringLiteral("Sound not found."));
    return *sound;
}

void UserService::deleteUserSound(qint64 userId, const endpoints::user_deleteUserSound::Args &args,
                                  ChangeSet &changes) {
    const UserSound sound = ownSound(userId, args.userSoundId);
    const Instant now = m_ctx.now();
    // The row is kept and only marked deleted, and ownSound refuses it from now on.
    m_ctx.db.update(QStringLiteral("UPDATE user_sounds SET deleted_at = ?, date_updated = ? WHERE id = ?"),
                    {v(now), v(now), *sound.id});
    // A sound that played a role no longer does, unless another live sound has the same address.
    bool stillLive = false;
    for (const UserSound &s : m_ctx.store.liveSounds(userId))
        stillLive = stillLive || s.audioUrl == sound.audioUrl;
    // Each update only clears a cue that still equals this address, so a cue set to another sound
    // is left alone.
    if (!stillLive) {
        m_ctx.db.update(
            QStringLiteral("UPDATE users SET intro_sound_url = NULL WHERE id = ? AND intro_sound_url = ?"),
            {userId, sound.audioUrl});
        m_ctx.db.update(
            QStringLiteral("UPDATE users SET outro_sound_url = NULL WHERE id = ? AND outro_sound_url = ?"),
            {userId, sound.audioUrl});
    }
    userChanged(userId, changes);
}

UserSound UserService::renameUserSound(qint64 userId, const endpoints::user_renameUserSound::Args &args,
                                       ChangeSet &changes) {
    const UserSound sound = ownSound(userId, args.userSoundId);
    const QString name =
        rules::checkedName(args.name, 1, rules::kSoundNameMax, QStringLiteral("A sound name"));
    m_ctx.db.update(QStringLiteral("UPDATE user_sounds SET name = ?, date_updated = ? WHERE id = ?"),
                    {name, v(m_ctx.now()), *sound.id});
    changes.users.insert(userId);
    changes.reason = QStringLiteral("sound renamed");
    return *m_ctx.store.findSound(*sound.id);
}

bool UserService::isVoiceCuePlaybackEnabled(qint64 userId) const {
    auto q = m_ctx.db.exec(QStringLiteral("SELECT voice_cues_enabled FROM users WHERE id = ?"), {userId});
    // A missing user reads as disabled.
    return q.next() && q.value(0).toInt() != 0;
}

CalendarFeed UserService::getCalendarFeed(qint64 userId) {
    auto q =
        m_ctx.db.exec(QStringLiteral("SELECT date_created FROM calendar_feeds WHERE user_id = ?"), {userId});
    // Only the hash is stored, so an existing feed answers with its creation time and no
    // addresses. The caller must rotate to get a usable address again.
    if (q.next())
        return CalendarFeed{std::nullopt, std::nullopt, instant(q, 0)};
    return newCalendarFeed(userId);
}

CalendarFeed UserService::rotateCalendarFeed(qint64 userId) {
    return newCalendarFeed(userId);
}

CalendarFeed UserService::newCalendarFeed(qint64 userId) {
    const QString token = calendarfeed::newToken();
    const Instant now = m_ctx.now();
    // Deleting first keeps one feed per user and removes the old token's hash, so the old address
    // stops working.
    m_ctx.db.exec(QStringLiteral("DELETE FROM calendar_feeds WHERE user_id = ?"), {userId});
    m_ctx.db.insert(
        QStringLiteral("INSERT INTO calendar_feeds (user_id, token_hash, date_created) VALUES (?, ?, ?)"),
        {userId, calendarfeed::tokenHash(token), v(now)});
    const QUrl &origin = m_ctx.settings.publicOrigin;
    // The raw token exists only in this answer. Both the normal and the webcal address are built
    // from it, and then it is dropped.
    return CalendarFeed{
        calendarfeed::feedUrl(origin, token).toString(QUrl::FullyEncoded),
        calendarfeed::feedUrl(origin, token, QStringLiteral("webcal")).toString(QUrl::FullyEncoded), now};
}

User UserService::disconnectDiscord(qint64 userId, ChangeSet &changes) {
    // Every Discord column is cleared, including the guild-membership check, so a later link
    // starts from nothing.
    m_ctx.db.update(
        QStringLiteral("UPDATE users SET discord_user_id = NULL, discord_username = NULL,"
                       " discord_avatar = NULL, discord_linked_at = NULL,"
                       " discord_guild_member_verified_at = NULL, discord_guild_member_valid = NULL"
                       " WHERE id = ?"),
        {userId});
    userChanged(userId, changes);
    return m_ctx.store.loadUser(userId);
}

DiscordGateStatus UserService::discordGateStatus(qint64 userId) const {
    const User me = m_ctx.store.loadUser(userId);
    DiscordGateStatus status;
    status.isLinked = me.discordUserId.has_value();
    // Every linked account of the simulated Discord joins its server when it links.
    status.isGuildMember = status.isLinked && me.discordGuildMemberValid.value_or(false);
    status.guildId = m_ctx.settings.discordGuildId;
    status.discordUsername = me.discordUsername;
    status.discordAvatar = me.discordAvatar;
    // An invite address is sent only when the setting holds a valid URL, otherwise the field stays
    // unset.
    if (m_ctx.settings.discordInviteUrl.isValid())
        status.inviteUrl = m_ctx.settings.discordInviteUrl.toString();
    return status;
}

DiscordLinkStart UserService::startDiscordLink(qint64 userId) {
    // The hook is optional, and without it the call is refused rather than calling an empty
    // function.
    if (!m_ctx.hooks.startDiscordLink)
        rules::refuse(QStringLiteral("Discord linking is not available on this server."));
    return DiscordLinkStart{m_ctx.hooks.startDiscordLink(userId).toString(QUrl::FullyEncoded)};
}

QString UserService::completeDiscordLink(qint64 userId, const QString &discordUserId, const QString &username,
                                         ChangeSet &changes) {
    // The checks run in this order and the first failing one decides the code. A Discord account
    // already held by this same user may be linked again.
    if (!m_ctx.store.findUser(userId))
        return QStringLiteral("unknown_user");
    if (discordUserId.isEmpty() || username.isEmpty())
        return QStringLiteral("invalid_account");
    if (const auto holder = m_ctx.store.findUserIdByDiscordId(discordUserId); holder && *holder != userId)
        return QStringLiteral("account_in_use");
    const Instant now = m_ctx.now();
    // Linking also marks the user as a verified guild member at once and clears any stored avatar.
    m_ctx.db.update(
        QStringLiteral("UPDATE users SET discord_user_id = ?, discord_username = ?, discord_avatar = NULL,"
                       " discord_linked_at = ?, discord_guild_member_verified_at = ?,"
                       " discord_guild_member_valid = 1 WHERE id = ?"),
        {discordUserId, username, v(now), v(now), userId});
    userChanged(userId, changes);
    return {};
}

} // namespace zelvora::server
