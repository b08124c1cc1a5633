/*
 * Serves a per-user iCalendar feed of the hops in the groups where the user is a present member. A
 * feed is reached through a random token, and only the token's SHA-256 is stored. documentForToken
 * finds the user and calls render, which reads the hops and their attendees, builds each event
 * with libical and keeps a revision per hop in hop_sessions. That revision follows a digest of
 * each event's content: when the digest differs, SEQUENCE rises and the stamp moves to now, which
 * only a pass under the write lock may record.
 */
#include "domain/calendarfeed.h"

#include "domain/rows.h"
#include "domain/rules.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <libical/ical.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

namespace zelvora::server {

using namespace rows;

namespace calendarfeed {

// Eight random 32-bit words, 256 bits, written as 43 unpadded base64url characters.
QString newToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Accepts exactly the shape newToken produces, 43 characters from the base64url alphabet, so
// anything else is refused before any query.
bool isWellFormedToken(QStringView token) {
    return token.size() == 43 && std::all_of(token.begin(), token.end(), [](QChar c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                      c == u'-' || c == u'_';
           });
}

// Hex SHA-256 over the token's Latin-1 bytes, which for a well-formed token are its ASCII
// characters; this is the value kept in calendar_feeds.token_hash.
QString tokenHash(QStringView token) {
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex());
}

namespace {

/// `path` under the origin's own path (a server behind a proxy may live below the root).
QUrl underOrigin(const QUrl &origin, const QString &path) {
    QUrl url = origin;
    QString base = origin.path();
    // Trailing slashes are cut so joining never doubles one. For example, an origin path "/app/"
    // and the path "/invite" give "/app/invite".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    // Any query or fragment on the origin is dropped; a caller that needs a query sets it
    // afterwards.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

QUrl feedUrl(const QUrl &origin, const QString &token, const QString &scheme) {
    QUrl url = underOrigin(origin, kPathPrefix.toString() + token + kPathSuffix.toString());
    // An empty scheme keeps the origin's own scheme.
    if (!scheme.isEmpty())
        url.setScheme(scheme);
    return url;
}

} // namespace calendarfeed

using namespace calendarfeed;

namespace {

struct IcalComponentFree {
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, IcalComponentFree>;

icaltimetype utcTime(Instant t) {
    // The zone is made once; libical builds its UTC zone lazily.
    static icaltimezone *const utc = icaltimezone_get_utc_timezone();
    // Floors to whole seconds. A time 2.7 s after the epoch becomes 2 s, and one 0.3 s before it
    // becomes -1 s.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    return icaltime_from_timet_with_zone(time_t(seconds), 0, utc);
}

QByteArray serialized(icalcomponent *component) {
    // libical returns a buffer the caller owns; its text is copied into the QByteArray before the
    // buffer is freed.
    char *text = icalcomponent_as_ical_string_r(component);
    QByteArray bytes(text);
    icalmemory_free_buffer(text);
    return bytes;
}

/// A text as a TEXT value may carry it: line breaks as "\n", other control characters as spaces
/// (RFC 5545 allows none of them in TEXT; libical escapes the rest).
QByteArray text(QString value) {
    // CR LF is folded first, so the CR of such a line break does not survive as a stray space in
    // the loop below.
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : value) {
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t') || c.unicode() == 0x7f)
            c = u' ';
    }
    return value.toUtf8();
}

enum class Status { Tentative, Confirmed, Cancelled };

struct Hop {
    qint64 id = 0;
    Instant proposedTime;
    OptInstant actualTime;
    QString agenda;
    bool isIrl = false;
    OptDouble latitude;
    OptDouble longitude;
    bool isEnded = false;
    QString endedReason;
    OptInstant endedAt;
    Instant dateCreated;
    qint64 sequence = 0;
    OptString digest;
    OptInstant stamp;
    QString groupName;
    qint64 groupCode = 0;
    QString creatorName;
    QStringList attending;

    // A confirmed time takes precedence over the proposed one.
    Instant start() const { return actualTime.value_or(proposedTime); }
};

/// A member's name as the group shows it.
QString memberName(const OptString &nameInGroup, const OptString &fullName) {
    // The name within the group comes first, then the full name, both trimmed; blank or missing
    // ones fall through to "Anonymous".
    if (nameInGroup && !nameInGroup->trimmed().isEmpty())
        return nameInGroup->trimmed();
    if (fullName && !fullName->trimmed().isEmpty())
        return fullName->trimmed();
    return QStringLiteral("Anonymous");
}

/// What the calendar makes of a hop's state:
/// - confirmed and not ended, or ended after it began (it took place): CONFIRMED, lasting until its
///   end once it ended;
/// - proposed, not confirmed and not lapsed: TENTATIVE;
/// - anything that ended before it began (superseded by a newer proposal, called off by its
///   creator) or a proposal that lapsed unconfirmed: CANCELLED.
struct Outcome {
    Status status;
    Duration length;
    QString note;
};

Outcome outcomeOf(const Hop &hop, Instant now) {
    if (hop.isEnded) {
        // A hop that ended after its confirmed start took place. Its length is how long it ran, at
        // least one minute, so an end 30 seconds after the start still gives a one-minute event.
        if (hop.actualTime && hop.endedAt && *hop.endedAt > *hop.actualTime) {
            const Duration ran = *hop.endedAt - *hop.actualTime;
            return {Status::Confirmed, std::max<Duration>(ran, std::chrono::minutes(1)), {}};
        }
        // Every other ended hop is called off: the reason "superseded" gets its own note, and any
        // other reason names the creator.
        QString note;
        if (hop.endedReason == QLatin1String("superseded"))
            note = QStringLiteral("Called off: a newer hop was proposed.");
        else
            note = QStringLiteral("Called off by %1.").arg(hop.creatorName);
        return {Status::Cancelled, kDefaultLength, note};
    }
    if (hop.actualTime)
        return {Status::Confirmed, kDefaultLength, {}};
    // rules::isLapsed takes a HopSession, so only the proposed time is filled in and the other
    // fields keep their defaults.
    HopSession asRecord;
    asRecord.proposedTime = hop.proposedTime;
    if (rules::isLapsed(asRecord, now))
        return {Status::Cancelled, kDefaultLength, QStringLiteral("Called off: nobody confirmed the time.")};
    return {Status::Tentative, kDefaultLength,
            QStringLiteral("Proposed by %1; waiting for another member to confirm.").arg(hop.creatorName)};
}

QString coordinate(double value) {
    return QString::number(value, 'f', 6);
}

/// Everything the feed says about a hop except its revision (SEQUENCE, DTSTAMP, LAST-MODIFIED).
void addContent(icalcomponent *event, const Hop &hop, const Outcome &outcome, const QUrl &groupLink) {
    icalcomponent_add_property(event, icalproperty_new_dtstart(utcTime(hop.start())));
    // DTSTART plus DURATION rather than an end time; the length is cut to whole seconds and
    // narrowed to int.
    icalcomponent_add_property(
        event, icalproperty_new_duration(icaldurationtype_from_int(
                   int(std::chrono::duration_cast<std::chrono::seconds>(outcome.length).count()))));
    icalcomponent_add_property(event, icalproperty_new_created(utcTime(hop.dateCreated)));

    const QString agenda = hop.agenda.trimmed();
    // The group name alone when the agenda is blank, otherwise the group name, a colon and the
    // agenda.
    const QString summary = agenda.isEmpty() ? hop.groupName : hop.groupName + QStringLiteral(": ") + agenda;
    icalcomponent_add_property(event, icalproperty_new_summary(text(summary).constData()));

    QStringList lines;
    if (!outcome.note.isEmpty())
        lines << outcome.note;
    lines << (hop.isIrl ? QStringLiteral("In person.") : QStringLiteral("Online."));
    lines << QStringLiteral("Attending: ") + (hop.attending.isEmpty()
                                                  ? QStringLiteral("nobody yet")
                                                  : hop.attending.join(QStringLiteral(", ")));
    if (groupLink.isValid())
        lines << QStringLiteral("Open the group in Zelvora: ") + groupLink.toString(QUrl::FullyEncoded);
    icalcomponent_add_property(event, icalproperty_new_description(text(lines.join(u'\n')).constData()));

    // A place is given only for in-person hops with both coordinates. LOCATION carries the
    // readable pair with a geo: URI as its ALTREP, and GEO carries the same numbers.
    if (hop.isIrl && hop.latitude && hop.longitude) {
        const QString place = coordinate(*hop.latitude) + QStringLiteral(", ") + coordinate(*hop.longitude);
        icalproperty *location = icalproperty_new_location(place.toUtf8().constData());
        const QString geoUri = QStringLiteral("geo:") + coordinate(*hop.latitude) + QLatin1Char(',') +
                               coordinate(*hop.longitude);
        icalproperty_add_parameter(location, icalparameter_new_altrep(geoUri.toUtf8().constData()));
        icalcomponent_add_property(event, location);
        icalcomponent_add_property(event, icalproperty_new_geo(icalgeotype{*hop.latitude, *hop.longitude}));
    }
    if (groupLink.isValid())
        icalcomponent_add_property(
            event, icalproperty_new_url(groupLink.toString(QUrl::FullyEncoded).toUtf8().constData()));

    switch (outcome.status) {
    case Status::Tentative:
        icalcomponent_add_property(event, icalproperty_new_status(ICAL_STATUS_TENTATIVE));
        break;
    case Status::Confirmed:
        icalcomponent_add_property(event, icalproperty_new_status(ICAL_STATUS_CONFIRMED));
        break;
    case Status::Cancelled:
        icalcomponent_add_property(event, icalproperty_new_status(ICAL_STATUS_CANCELLED));
        break;
    }
    // Called-off events are TRANSPARENT, so they do not block time in free/busy views.
    icalcomponent_add_property(event, icalproperty_new_transp(outcome.status == Status::Cancelled
                                                                  ? ICAL_TRANSP_TRANSPARENT
                                                                  : ICAL_TRANSP_OPAQUE));
}

QString eventUid(qint64 hopId, const QUrl &origin) {
    // The UID depends only on the hop id and the origin's host, so it stays the same across
    // revisions; hop 42 behind host h gives "hop-42@h".
    const QString host = origin.host().isEmpty() ? QStringLiteral("zelvora-server") : origin.host();
    return QStringLiteral("hop-%1@%2").arg(hopId).arg(host);
}

} // namespace

std::optional<qint64> CalendarFeeds::userForToken(QStringView token) const {
    // A malformed token never reaches the database.
    if (!isWellFormedToken(token))
        return std::nullopt;
    auto q = m_ctx.db.exec(QStringLiteral("SELECT user_id FROM calendar_feeds WHERE token_hash = ?"),
                           {tokenHash(token)});
    if (!q.next())
        return std::nullopt;
    return i64(q, 0);
}

std::optional<QByteArray> CalendarFeeds::documentForToken(QStringView token) {
    if (!isWellFormedToken(token))
        return std::nullopt;
    // A read first; only when some event is listed for the first time or has changed, again under
    // the write lock, recording the new revisions from what the store holds then.
    for (const bool recordRevisions : {false, true}) {
        db::Transaction tx(m_ctx.db,
                           recordRevisions ? db::Transaction::Mode::Write : db::Transaction::Mode::Read);
        // The token is looked up again inside each transaction, so the second pass sees the feed
        // as it stands once the lock is held.
        const auto userId = userForToken(token);
        if (!userId)
            return std::nullopt;
        auto document = render(*userId, m_ctx.now(), recordRevisions);
        tx.commit();
        if (document)
            return document;
    }
    // Reached only if the write pass also returned nothing, which render does not do with
    // recordRevisions set.
    throw std::logic_error("a feed that may record its revisions always has a document");
}

std::optional<QByteArray> CalendarFeeds::render(qint64 userId, Instant now, bool recordRevisions) {
    // Only hops whose start, confirmed or proposed, lies at or after now minus kHistory are
    // listed.
    const Instant from = now - kHistory;
    // The hops of the groups the user is a present member of, the latest first.
    auto q = m_ctx.db.exec(
        QStringLiteral(
            "SELECT h.id, h.proposed_time, h.actual_time, h.agenda, h.is_irl, h.destination_latitude,"
            " h.destination_longitude, h.is_ended, h.ended_reason, h.ended_at, h.date_created,"
            " h.calendar_sequence, h.calendar_digest, h.calendar_stamp, g.name, g.code, cgu.group_name,"
            " cu.full_name"
            " FROM hop_sessions h"
            " JOIN friend_groups g ON g.id = h.group_id"
            " JOIN group_users me ON me.group_id = h.group_id AND me.user_id = ? AND me.left_at IS NULL"
            " LEFT JOIN group_users cgu ON cgu.id = h.created_by_id"
            " LEFT JOIN users cu ON cu.id = cgu.user_id"
            " WHERE COALESCE(h.actual_time, h.proposed_time) >= ?"
            " ORDER BY COALESCE(h.actual_time, h.proposed_time) DESC, h.id DESC LIMIT ?"),
        {userId, v(from), kMaxEvents});
    QList<Hop> hops;
    QHash<qint64, qsizetype> indexOf;
    while (q.next()) {
        Hop h;
        h.id = i64(q, 0);
        h.proposedTime = instant(q, 1);
        h.actualTime = optInstant(q, 2);
        h.agenda = str(q, 3);
        h.isIrl = boolean(q, 4);
        h.latitude = optDouble(q, 5);
        h.longitude = optDouble(q, 6);
        h.isEnded = boolean(q, 7);
        h.endedReason = str(q, 8);
        h.endedAt = optInstant(q, 9);
        h.dateCreated = instant(q, 10);
        h.sequence = i64(q, 11);
        h.digest = optStr(q, 12);
        h.stamp = optInstant(q, 13);
        h.groupName = str(q, 14);
        h.groupCode = i64(q, 15);
        h.creatorName = memberName(optStr(q, 16), optStr(q, 17));
        hops.append(std::move(h));
    }
    // The query gives the newest kMaxEvents hops; reversing puts them oldest first, and indexOf
    // maps each hop id to its place in that order.
    std::reverse(hops.begin(), hops.end());
    for (qsizetype i = 0; i < hops.size(); ++i)
        indexOf[hops[i].id] = i;

    // Attendees use the same membership and time filter but no limit, so rows for hops beyond the
    // limit are skipped through indexOf. Ordering by attendance id fixes the order of the names.
    auto people = m_ctx.db.exec(
        QStringLiteral(
            "SELECT a.hop_session_id, gu.group_name, u.full_name FROM attendances a"
            " JOIN hop_sessions h ON h.id = a.hop_session_id"
            " JOIN group_users me ON me.group_id = h.group_id AND me.user_id = ? AND me.left_at IS NULL"
            " JOIN group_users gu ON gu.id = a.group_user_id"
            " JOIN users u ON u.id = gu.user_id"
            " WHERE a.is_attending = 1 AND COALESCE(h.actual_time, h.proposed_time) >= ?"
            " ORDER BY a.id"),
        {userId, v(from)});
    while (people.next()) {
        const auto at = indexOf.constFind(i64(people, 0));
        if (at != indexOf.constEnd())
            hops[*at].attending.append(memberName(optStr(people, 1), optStr(people, 2)));
    }

    const QUrl &origin = m_ctx.settings.publicOrigin;
    Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Zelvora//zelvora-server//EN"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_calscale("GREGORIAN"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_name("Zelvora hops"));
    icalproperty *calName = icalproperty_new_x("Zelvora hops");
    icalproperty_set_x_name(calName, "X-WR-CALNAME");
    icalcomponent_add_property(calendar.get(), calName);
    // Clients are asked to refresh every 15 minutes, through both REFRESH-INTERVAL and
    // X-PUBLISHED-TTL.
    icalproperty *refresh = icalproperty_new_refreshinterval(icaldurationtype_from_int(15 * 60));
    icalproperty_add_parameter(refresh, icalparameter_new_value(ICAL_VALUE_DURATION));
    icalcomponent_add_property(calendar.get(), refresh);
    icalproperty *ttl = icalproperty_new_x("PT15M");
    icalproperty_set_x_name(ttl, "X-PUBLISHED-TTL");
    icalcomponent_add_property(calendar.get(), ttl);

    for (const Hop &hop : hops) {
        const Outcome outcome = outcomeOf(hop, now);
        QUrl groupLink;
        // The invite link to the group is built only when the public origin is valid and has a
        // host; otherwise the description and URL go without it.
        if (origin.isValid() && !origin.host().isEmpty()) {
            groupLink = underOrigin(origin, QStringLiteral("/invite"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("code"), QString::number(hop.groupCode));
            groupLink.setQuery(query);
        }
        const QString uid = eventUid(hop.id, origin);

        // The revision follows what the event says: a new digest is a new SEQUENCE.
        Component probe(icalcomponent_new(ICAL_VEVENT_COMPONENT));
        icalcomponent_add_property(probe.get(), icalproperty_new_uid(uid.toUtf8().constData()));
        addContent(probe.get(), hop, outcome, groupLink);
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(serialized(probe.get()), QCryptographicHash::Sha256).toHex());
        qint64 sequence = hop.sequence;
        Instant stamp = hop.stamp.value_or(hop.dateCreated);
        // An absent stored digest also differs, which marks the first listing of a hop.
        if (hop.digest != digest) {
            // In the read pass any change aborts the whole render, so nothing is written outside
            // the write lock.
            if (!recordRevisions)
                return std::nullopt;
            // The first listing keeps the stored sequence, and each later content change raises it
            // by one: 0 at first listing, 1 after the next change. The stamp moves to now either
            // way.
            if (hop.digest)
                ++sequence;
            stamp = now;
            m_ctx.db.update(
                QStringLiteral("UPDATE hop_sessions SET calendar_sequence = ?, calendar_digest = ?,"
                               " calendar_stamp = ? WHERE id = ?"),
                {sequence, digest, v(stamp), hop.id});
        }

        // The raw event is handed to the calendar below, which then owns it and frees it along
        // with itself.
        icalcomponent *event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_property(event, icalproperty_new_uid(uid.toUtf8().constData()));
        icalcomponent_add_property(event, icalproperty_new_dtstamp(utcTime(stamp)));
        icalcomponent_add_property(event, icalproperty_new_lastmodified(utcTime(stamp)));
        // libical takes SEQUENCE as an int, so larger counts are clamped to INT_MAX.
        icalcomponent_add_property(event,
                                   icalproperty_new_sequence(int(std::min<qint64>(sequence, INT_MAX))));
        addContent(event, hop, outcome, groupLink);
        icalcomponent_add_component(calendar.get(), event);
    }
    return serialized(calendar.get());
}

} // namespace zelvora::server
