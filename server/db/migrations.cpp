/*
 * Defines the server's schema as an ordered list of numbered migrations. Each migration has a
 * version, a short description and the SQL statements that move the store from the previous
 * version to that one. The text is written once for both stores; the only per-store spelling is
 * the {ID} placeholder, which dialectSql swaps for the column type the dialect gives a generated
 * 64-bit key. Versions run from 1 to 5 in ascending order, and each version after the first only
 * adds tables, columns and indexes to what the earlier ones created.
 */
#include "db/migrations.h"

namespace zelvora::server::db {

// Times are BIGINT microseconds since the Unix epoch (UTC); booleans are INTEGER 0/1; durations
// are BIGINT microseconds. Row ids are 64-bit.
const QList<Migration> &migrations() {
    // A function-local static: the list is built on the first call and then shared, and C++ makes
    // that first initialisation happen once even when threads race to it. Version 1 sets out the
    // core graph. Users sit at the root, and friend_groups are created by a user. group_users
    // joins a user to a group once per pair, with left_at marking a member who left. hop_sessions
    // belong to a group, and their creator and flare sender point at group_users rows, not users.
    // attendances are unique per hop and member. voice_intervals hang off an attendance and keep
    // left_at empty while still joined.
    static const QList<Migration> list = {
        {1,
         "accounts, groups, hops, attendances, memories, sounds, tasks",
         {
             "CREATE TABLE users ("
             " id {ID},"
             " uid TEXT NOT NULL UNIQUE,"
             " auth_user_id TEXT,"
             " picture TEXT,"
             " intro_sound_url TEXT,"
             " outro_sound_url TEXT,"
             " full_name TEXT,"
             " discord_user_id TEXT UNIQUE,"
             " discord_username TEXT,"
             " discord_avatar TEXT,"
             " discord_linked_at BIGINT,"
             " discord_guild_member_verified_at BIGINT,"
             " discord_guild_member_valid INTEGER,"
             " voice_cues_enabled INTEGER NOT NULL DEFAULT 1,"
             " date_created BIGINT NOT NULL)",

             "CREATE TABLE auth_sessions ("
             " id {ID},"
             " user_id BIGINT NOT NULL REFERENCES users(id),"
             " key_hash TEXT NOT NULL UNIQUE,"
             " expires_at BIGINT NOT NULL,"
             " date_created BIGINT NOT NULL)",
             "CREATE INDEX auth_sessions_user ON auth_sessions(user_id)",

             "CREATE TABLE friend_groups ("
             " id {ID},"
             " name TEXT NOT NULL,"
             " code BIGINT NOT NULL UNIQUE,"
             " discord_role_id TEXT,"
             " picture TEXT,"
             " created_by_id BIGINT NOT NULL REFERENCES users(id),"
             " date_created BIGINT NOT NULL)",

             "CREATE TABLE group_users ("
             " id {ID},"
             " user_id BIGINT NOT NULL REFERENCES users(id),"
             " group_id BIGINT NOT NULL REFERENCES friend_groups(id),"
             " group_name TEXT,"
             " is_location_sharing_enabled INTEGER,"
             " location_latitude DOUBLE PRECISION,"
             " location_longitude DOUBLE PRECISION,"
             " location_updated_at BIGINT,"
             " left_at BIGINT,"
             " date_created BIGINT NOT NULL,"
             " UNIQUE (user_id, group_id))",
             "CREATE INDEX group_users_group ON group_users(group_id)",

             "CREATE TABLE hop_sessions ("
             " id {ID},"
             " group_id BIGINT NOT NULL REFERENCES friend_groups(id),"
             " created_by_id BIGINT NOT NULL REFERENCES group_users(id),"
             " proposed_time BIGINT NOT NULL,"
             " actual_time BIGINT,"
             " agenda TEXT NOT NULL,"
             " game_cover_asset TEXT,"
             " is_irl INTEGER NOT NULL,"
             " destination_latitude DOUBLE PRECISION,"
             " destination_longitude DOUBLE PRECISION,"
             " discord_voice_channel_id TEXT UNIQUE,"
             " discord_scheduled_event_id TEXT,"
             " ended_reason TEXT,"
             " ended_at BIGINT,"
             " scoring_finalized_at BIGINT,"
             " is_ended INTEGER NOT NULL DEFAULT 0,"
             " flare_sender_id BIGINT REFERENCES group_users(id),"
             " date_created BIGINT NOT NULL)",
             "CREATE INDEX hop_sessions_group ON hop_sessions(group_id)",

             "CREATE TABLE attendances ("
             " id {ID},"
             " hop_session_id BIGINT NOT NULL REFERENCES hop_sessions(id),"
             " group_user_id BIGINT NOT NULL REFERENCES group_users(id),"
             " is_attending INTEGER NOT NULL,"
             " delay_us BIGINT,"
             " is_in_voice_channel INTEGER,"
             " live_status TEXT,"
             " scoring_promised_at BIGINT,"
             " first_voice_join_at BIGINT,"
             " first_arrived_at BIGINT,"
             " final_status TEXT,"
             " punctuality_score BIGINT,"
             " scoring_excluded INTEGER,"
             " score_finalized_at BIGINT,"
             " date_created BIGINT NOT NULL,"
             " UNIQUE (hop_session_id, group_user_id))",

             "CREATE TABLE voice_intervals ("
             " id {ID},"
             " attendance_id BIGINT NOT NULL REFERENCES attendances(id),"
             " joined_at BIGINT NOT NULL,"
             " left_at BIGINT,"
             " date_created BIGINT NOT NULL)",
             "CREATE INDEX voice_intervals_attendance ON voice_intervals(attendance_id)",

             "CREATE TABLE group_memories ("
             " id {ID},"
             " group_id BIGINT NOT NULL REFERENCES friend_groups(id),"
             " uploaded_by_id BIGINT REFERENCES group_users(id),"
             " media_url TEXT NOT NULL,"
             " media_type TEXT NOT NULL,"
             " caption TEXT,"
             " file_size_bytes BIGINT NOT NULL,"
             " date_created BIGINT NOT NULL,"
             " deleted_at BIGINT)",
             "CREATE INDEX group_memories_group ON group_memories(group_id)",

             "CREATE TABLE user_sounds ("
             " id {ID},"
             " user_id BIGINT NOT NULL REFERENCES users(id),"
             " name TEXT NOT NULL,"
             " audio_url TEXT NOT NULL,"
             " duration_us BIGINT NOT NULL,"
             " file_size_bytes BIGINT NOT NULL,"
             " date_created BIGINT NOT NULL,"
             " date_updated BIGINT NOT NULL,"
             " deleted_at BIGINT)",
             "CREATE INDEX user_sounds_user ON user_sounds(user_id)",

             "CREATE TABLE mutes ("
             " id {ID},"
             " hop_session_id BIGINT NOT NULL REFERENCES hop_sessions(id),"
             " target_group_user_id BIGINT NOT NULL REFERENCES group_users(id),"
             " discord_user_id TEXT NOT NULL,"
             " expires_at BIGINT NOT NULL,"
             " lifted_at BIGINT,"
             " date_created BIGINT NOT NULL)",
             "CREATE INDEX mutes_hop ON mutes(hop_session_id)",

             "CREATE TABLE voice_cue_queue ("
             " id {ID},"
             " hop_session_id BIGINT NOT NULL REFERENCES hop_sessions(id),"
             " user_id BIGINT NOT NULL REFERENCES users(id),"
             " kind TEXT NOT NULL,"
             " audio_url TEXT NOT NULL,"
             " disconnect_after INTEGER NOT NULL,"
             " date_created BIGINT NOT NULL,"
             " played_at BIGINT)",

             "CREATE TABLE scheduled_tasks ("
             " id {ID},"
             " kind TEXT NOT NULL,"
             " hop_session_id BIGINT,"
             " run_at BIGINT NOT NULL,"
             " payload TEXT NOT NULL,"
             " state TEXT NOT NULL DEFAULT 'pending',"
             " attempts INTEGER NOT NULL DEFAULT 0,"
             " last_error TEXT,"
             " finished_at BIGINT,"
             " date_created BIGINT NOT NULL)",
             "CREATE INDEX scheduled_tasks_due ON scheduled_tasks(state, run_at)",
         }},
        {2,
         "group reports",
         {
             // One row per reporter and group; reporting again replaces the reason and the time.
             "CREATE TABLE group_reports ("
             " id {ID},"
             " group_id BIGINT NOT NULL REFERENCES friend_groups(id),"
             " reporter_user_id BIGINT NOT NULL REFERENCES users(id),"
             " reason TEXT,"
             " date_created BIGINT NOT NULL,"
             " date_updated BIGINT NOT NULL,"
             " UNIQUE (reporter_user_id, group_id))",
             "CREATE INDEX group_reports_group ON group_reports(group_id)",
         }},
        {3,
         "throttle events shared by every instance",
         {
             // Sliding-window counters (wrong join codes per user and per address); rows older than
             // their window are deleted, so nothing here outlives it.
             "CREATE TABLE rate_events ("
             " id {ID},"
             " counter TEXT NOT NULL,"
             " at_ms BIGINT NOT NULL)",
             "CREATE INDEX rate_events_counter ON rate_events(counter, at_ms)",
         }},
        {4,
         "operator actions: disabled users, resolved reports, the audit log",
         {
             "ALTER TABLE users ADD COLUMN disabled_at BIGINT",
             "ALTER TABLE group_reports ADD COLUMN resolved_at BIGINT",
             // One row per operator action, written in the action's own transaction. Running servers
             // read the rows after the last one they saw: `revoked_user_id` names a user whose keys
             // and streams end, `changes` what the realtime stream announces.
             "CREATE TABLE operator_actions ("
             " id {ID},"
             " at BIGINT NOT NULL,"
             " operator TEXT NOT NULL,"
             " action TEXT NOT NULL,"
             " target TEXT NOT NULL,"
             " detail TEXT,"
             " revoked_user_id BIGINT,"
             " changes TEXT)",
         }},
        {5,
         "calendar feeds",
         {
             // One feed address per user; only the SHA-256 of its secret token is kept.
             "CREATE TABLE calendar_feeds ("
             " id {ID},"
             " user_id BIGINT NOT NULL UNIQUE REFERENCES users(id),"
             " token_hash TEXT NOT NULL UNIQUE,"
             " date_created BIGINT NOT NULL)",
             // The revision of a hop's calendar event: the digest of what the feed last said about
             // it, its SEQUENCE (raised whenever that digest changes) and when that revision began.
             "ALTER TABLE hop_sessions ADD COLUMN calendar_sequence BIGINT NOT NULL DEFAULT 0",
             "ALTER TABLE hop_sessions ADD COLUMN calendar_digest TEXT",
             "ALTER TABLE hop_sessions ADD COLUMN calendar_stamp BIGINT",
         }},
    };
    // Returned by reference to the static, so every caller reads the same list without copying it.
    // scheduled_tasks is the one table whose hop_session_id has no foreign key. Its (state,
    // run_at) index serves scans for rows of a given state, 'pending' by default, ordered by due
    // time. The NOT NULL column that version 5 adds carries a DEFAULT, which lets existing rows
    // take a value when ALTER TABLE runs on either store.
    return list;
}

// Turns one migration statement into the text a given store runs. Only the {ID} placeholder is
// rewritten; a statement without it, such as every CREATE INDEX and ALTER TABLE here, comes back
// unchanged. For example " id {ID}," becomes " id ", then the id column type of the chosen
// dialect, then the comma.
QString dialectSql(const QString &statement, Dialect dialect) {
    // Works on a copy, so the shared migration list is never altered and the same statement can be
    // rendered again for the other dialect.
    QString sql = statement;
    // Replaces every occurrence, not only the first, although each CREATE TABLE here holds exactly
    // one. The type comes from the dialect description returned by SqlDialect::of, so all tables
    // share one spelling of the key column.
    sql.replace(QLatin1String("{ID}"), SqlDialect::of(dialect).idColumn);
    return sql;
}

} // namespace zelvora::server::db
