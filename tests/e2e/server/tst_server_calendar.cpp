// The personal calendar feed against a real server: the document read by two iCalendar parsers
// (libical and Python's icalendar), how its events follow the hops, its cache validators, and the
// feed address as a secret.

#include "serverharness.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <libical/ical.h>

#include <functional>

using namespace zelvora;
using namespace zelvora::test;
using namespace std::chrono_literals;

namespace {

// Holds the parts of one feed response that the tests check. status stays 0 when the reply carries
// no HTTP status attribute, because toInt() of an invalid QVariant gives 0. Each header is empty
// when it is absent.
struct FeedReply {
    int status = 0;
    QByteArray body;
    QByteArray etag;
    QByteArray cacheControl;
    QByteArray contentType;
};

// Sends a GET and blocks on a local event loop until the reply is finished. A non-empty
// ifNoneMatch goes out as If-None-Match, so the server may answer 304 with no body. Each call uses
// its own QNetworkAccessManager, and the reply is deleted before that manager leaves scope.
FeedReply fetch(const QUrl &url, const QByteArray &ifNoneMatch = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!ifNoneMatch.isEmpty())
        request.setRawHeader("If-None-Match", ifNoneMatch);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished would never emit finished to this loop, and exec() would
    // then wait forever.
    if (!reply->isFinished())
        loop.exec();
    FeedReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // Qt matches raw header names without regard to case, so the lowercase names find the server's
    // headers whatever case it used.
    result.etag = reply->rawHeader("etag");
    result.cacheControl = reply->rawHeader("cache-control");
    result.contentType = reply->rawHeader("content-type");
    delete reply;
    return result;
}

// Turns a null C string from libical into JSON null, not "". This keeps a missing property apart
// from an empty one when the output is compared with the Python parser's.
QJsonValue orNull(const char *text) {
    return text ? QJsonValue(QString::fromUtf8(text)) : QJsonValue(QJsonValue::Null);
}

/// A parsed document: the calendar's name, its events (one object each, the keys of
/// calendar_events.py) and the problems the parser reported.
struct Parsed {
    QString name;
    QJsonArray events;
    // readFeed accepts a parse only when this list is empty.
    QStringList problems;
};

// Builds one JSON object per VEVENT with the same keys the Python script emits, in document order.
// The two arrays can then be compared after compact serialization.
Parsed parseWithLibical(const QByteArray &document) {
    Parsed parsed;
    icalcomponent *calendar = icalparser_parse_string(document.constData());
    // libical returns null when the text holds no calendar. The early return records a problem
    // instead of walking a null tree.
    if (!calendar) {
        parsed.problems << QStringLiteral("libical read no calendar");
        return parsed;
    }
    // Any error that libical counted while parsing makes readFeed fail, even if the events could
    // still be read.
    if (const int errors = icalcomponent_count_errors(calendar))
        parsed.problems << QStringLiteral("libical found %1 errors").arg(errors);
    // Looks only at the X- properties of the top-level calendar. If X-WR-CALNAME appears twice,
    // the last one wins.
    for (icalproperty *p = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
        if (qstrcmp(icalproperty_get_x_name(p), "X-WR-CALNAME") == 0)
            parsed.name = QString::fromUtf8(icalproperty_get_x(p));
    }
    // Converting DTSTART with an explicit UTC zone keeps the epoch value independent of the test
    // machine's local zone.
    icaltimezone *utc = icaltimezone_get_utc_timezone();
    for (icalcomponent *e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        const icaltimetype start = icalcomponent_get_dtstart(e);
        QJsonValue geo(QJsonValue::Null);
        // geo stays null unless the event has a GEO property; otherwise it is [lat, lon].
        if (icalproperty *g = icalcomponent_get_first_property(e, ICAL_GEO_PROPERTY)) {
            const icalgeotype value = icalproperty_get_geo(g);
            geo = QJsonArray{value.lat, value.lon};
        }
        icalproperty *url = icalcomponent_get_first_property(e, ICAL_URL_PROPERTY);
        // "seconds" comes from icalcomponent_get_duration, which libical also derives from DTEND
        // when there is no DURATION. startInUtc records whether DTSTART itself was written in UTC.
        parsed.events.append(QJsonObject{
            {"uid", orNull(icalcomponent_get_uid(e))},
            {"sequence", icalcomponent_get_sequence(e)},
            {"status", orNull(icalproperty_status_to_string(icalcomponent_get_status(e)))},
            {"summary", orNull(icalcomponent_get_summary(e))},
            {"description", orNull(icalcomponent_get_description(e))},
            {"location", orNull(icalcomponent_get_location(e))},
            {"geo", geo},
            {"start", qint64(icaltime_as_timet_with_zone(start, utc))},
            {"startInUtc", bool(icaltime_is_utc(start))},
            {"seconds", icaldurationtype_as_int(icalcomponent_get_duration(e))},
            {"url", url ? orNull(icalproperty_get_url(url)) : QJsonValue(QJsonValue::Null)},
        });
    }
    // Frees the whole parsed tree. Every string read from it has already been copied into
    // QStrings, so nothing points into it afterwards.
    icalcomponent_free(calendar);
    return parsed;
}

// Runs the events script under the configured interpreter, feeds the document on stdin, and reads
// a JSON object with name, events and problems from stdout. A non-zero exit adds stderr as one
// more problem.
Parsed parseWithPython(const QByteArray &document) {
    Parsed parsed;
    QProcess python;
    python.start(QStringLiteral(ZELVORA_SYSTEM_PYTHON), {QStringLiteral(ZELVORA_CALENDAR_EVENTS_SCRIPT)});
    if (!python.waitForStarted(10000)) {
        parsed.problems << QStringLiteral("python did not start");
        return parsed;
    }
    python.write(document);
    // Closing stdin gives the script end-of-file. A script that reads all its input would
    // otherwise wait until the 60-second limit.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    if (python.exitCode() != 0)
        parsed.problems << QString::fromUtf8(python.readAllStandardError());
    // Output that is not a JSON object yields an empty object, so name and events come back empty.
    // readFeed then fails on the name check.
    const QJsonObject out = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    parsed.name = out.value("name").toString();
    parsed.events = out.value("events").toArray();
    for (const QJsonValue &problem : out.value("problems").toArray())
        parsed.problems << problem.toString();
    return parsed;
}

// QJsonObject keeps its keys sorted. Two events with equal content therefore serialize identically
// however their keys were inserted, while the order of events in the array still matters.
QByteArray compact(const QJsonArray &array) {
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

/// The document read by both parsers, which must agree on every event; the events by UID.
QHash<QString, QJsonObject> readFeed(const QByteArray &document) {
    const Parsed libical = parseWithLibical(document);
    const Parsed python = parseWithPython(document);
    // QCOMPARE returns from the function it sits in. Wrapping the checks in a void lambda lets
    // readFeed still return a value, so callers must check QTest::currentTestFailed() afterwards.
    [&] {
        QCOMPARE(libical.problems, QStringList());
        QCOMPARE(python.problems, QStringList());
        QCOMPARE(libical.name, QStringLiteral("Zelvora hops"));
        QCOMPARE(python.name, libical.name);
        // Both parsers must list the same events, in the same order, with equal values.
        QCOMPARE(compact(python.events), compact(libical.events));
    }();
    QHash<QString, QJsonObject> byUid;
    // Keyed by UID, a repeated UID would overwrite an earlier event. The callers' count checks
    // would catch that.
    for (const QJsonValue &event : libical.events)
        byUid.insert(event.toObject().value("uid").toString(), event.toObject());
    return byUid;
}

/// Lines end in CRLF and are folded to at most 75 octets.
bool wellFolded(const QByteArray &document) {
    // A document that is empty, or whose last line ends in a bare LF, fails at once.
    if (!document.endsWith("\r\n"))
        return false;
    // Dropping the final '\n' avoids an empty last piece. For "A\r\nB\r\n" the pieces are "A\r"
    // and "B\r", each of which must end in '\r' and have at most 75 bytes before it. Counting
    // UTF-8 bytes matches the octet limit.
    const QList<QByteArray> lines = document.chopped(1).split('\n');
    return std::all_of(lines.begin(), lines.end(),
                       [](const QByteArray &line) { return line.endsWith('\r') && line.size() - 1 <= 75; });
}

// Takes the last path segment and drops its last four characters. The path "/calendar/abc.ics"
// gives "abc".
QString tokenOf(const QString &feedUrl) {
    return QUrl(feedUrl).path().section(QLatin1Char('/'), -1).chopped(4);
}

// Truncates to whole seconds, so an expected start can equal the second-precision DTSTART exactly.
Instant seconds(Instant t) {
    return std::chrono::floor<std::chrono::seconds>(t);
}

// Whole seconds since the epoch, the unit of the parsed "start" value.
qint64 epoch(Instant t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

class ServerCalendarTest : public QObject {
    Q_OBJECT

private slots:
    void feedFollowsTheHops();
    void addressIsASecret();
};

// A proposed, a confirmed, a cancelled, an in-person hop and one in a group that is left: what each
// event says, the same through both parsers, and how UIDs and SEQUENCE follow the changes.
void ServerCalendarTest::feedFollowsTheHops() {
    ServerProcess server;
    // Each test starts its own server, so no state carries over between the two tests.
    QVERIFY(server.start());
    // Texts that iCalendar has to escape, fold and carry as UTF-8.
    const QString aliceName = QStringLiteral("Al\\i; \"A\", 🦊");
    Member alice = signUp(server, aliceName);
    Member bob = signUp(server, QStringLiteral("Bob"));
    // The name must survive sign-up unchanged, including the backslash, semicolon, quotes and
    // emoji.
    QCOMPARE(alice.user.fullName.value_or(QString()), aliceName);

    // Alice creates the group and Bob joins it by its code. Having two members lets Bob confirm
    // Alice's proposals.
    const auto groupWithBob = [&](const QString &name) {
        const Group group = sync(alice.client->group.createGroup(name));
        sync(bob.client->group.joinGroup(group.code));
        return group;
    };
    // The comma, semicolon and emoji in this name must be escaped and kept as UTF-8 inside
    // SUMMARY.
    const Group friday = groupWithBob(QStringLiteral("Fri, 🍺; crew"));
    const Group online = groupWithBob(QStringLiteral("Online"));
    const Group park = groupWithBob(QStringLiteral("Park"));
    const Group leavers = groupWithBob(QStringLiteral("Leavers"));

    // Truncated to seconds so that every expected start below (now + N minutes) compares exactly
    // with the parsed epoch value.
    const Instant now = seconds(serverNow(server));
    // In the Friday group a second proposal supersedes the first.
    const qint64 superseded = *sync(alice.client->group.createNewHopSession(
                                        *friday.id, now + 30min, QStringLiteral("first"), false, {}, {}, {}))
                                   .hopSessions->last()
                                   .id;
    // The agenda holds a semicolon, comma, quotes, newline, backslash and emoji, which covers the
    // TEXT escapes, and it makes the description long enough to fold.
    const QString agenda = QStringLiteral("Raid, then; \"beer\"\nline two 🎮 \\ end");
    const qint64 proposed =
        *sync(alice.client->group.createNewHopSession(*friday.id, now + 40min, agenda, false, {}, {}, {}))
             .hopSessions->last()
             .id;
    // This hop has no agenda, so its summary is expected to be the group name alone.
    const qint64 confirmed =
        *sync(alice.client->group.createNewHopSession(*online.id, now + 20min, {}, false, {}, {}, {}))
             .hopSessions->last()
             .id;
    // Bob confirms, because the proposer cannot confirm her own proposal.
    sync(bob.client->group.confirmProposedTime(confirmed));
    // The true marks the hop as in person; the last two arguments are the coordinates expected
    // back in LOCATION and GEO.
    const qint64 inPerson =
        *sync(alice.client->group.createNewHopSession(*park.id, now + 25min, QStringLiteral("Picnic"), true,
                                                      {}, 50.087451, 14.420671))
             .hopSessions->last()
             .id;
    sync(bob.client->group.confirmProposedTime(inPerson));
    // Bob proposes in a group that Alice will leave. It stays in Alice's feed until she does.
    const qint64 leftBehind = *sync(bob.client->group.createNewHopSession(
                                        *leavers.id, now + 35min, QStringLiteral("Bye"), false, {}, {}, {}))
                                   .hopSessions->last()
                                   .id;

    const CalendarFeed feed = sync(alice.client->user.getCalendarFeed());
    QVERIFY(feed.url && feed.webcalUrl);
    const QUrl url(*feed.url);
    // The feed address must point at this server's own origin.
    QCOMPARE(url.scheme() + "://" + url.authority(), server.origin().toString());
    QCOMPARE(QUrl(*feed.webcalUrl).scheme(), QStringLiteral("webcal"));
    // The webcal address differs from the https one only in its scheme.
    QCOMPARE(QUrl(*feed.webcalUrl).path(), url.path());

    const FeedReply first = fetch(url);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.contentType, QByteArray("text/calendar; charset=utf-8"));
    // The private, no-cache value lets clients store the feed but makes them revalidate each time,
    // which the ETag checks below exercise.
    QCOMPARE(first.cacheControl, QByteArray("private, no-cache"));
    // A quoted strong validator of some length, not an empty or weak tag.
    QVERIFY(first.etag.startsWith('"') && first.etag.endsWith('"') && first.etag.size() > 10);
    QVERIFY(wellFolded(first.body));
    QVERIFY(first.body.contains("\r\n ")); // the long description is folded
    QHash<QString, QJsonObject> events = readFeed(first.body);
    // readFeed only records failures, so the test stops here itself.
    if (QTest::currentTestFailed())
        return;

    const QString host = server.origin().host();
    // UIDs take the form hop-<id>@<server host>; the same UID must survive every later change.
    const auto uid = [&](qint64 hopId) { return QStringLiteral("hop-%1@%2").arg(hopId).arg(host); };
    const auto link = [&](const Group &g) {
        return server.origin().toString() + QStringLiteral("/invite?code=%1").arg(g.code);
    };
    // One event per hop, including the superseded one and the hop in the group that has not been
    // left yet.
    QCOMPARE(events.size(), 5);
    struct Expected {
        qint64 hop;
        const char *status;
        QString summary;
        Instant start;
    };
    // The summary is "<group>: <agenda>", or the group name alone when there is no agenda. The
    // superseded hop is CANCELLED and the unconfirmed ones are TENTATIVE.
    const Expected expected[] = {
        {superseded, "CANCELLED", QStringLiteral("Fri, 🍺; crew: first"), now + 30min},
        {proposed, "TENTATIVE", QStringLiteral("Fri, 🍺; crew: ") + agenda, now + 40min},
        {confirmed, "CONFIRMED", QStringLiteral("Online"), now + 20min},
        {inPerson, "CONFIRMED", QStringLiteral("Park: Picnic"), now + 25min},
        {leftBehind, "TENTATIVE", QStringLiteral("Leavers: Bye"), now + 35min},
    };
    // Every event starts in UTC, lasts the default 3600 seconds before it ends, and begins at
    // SEQUENCE 0.
    for (const Expected &e : expected) {
        const QJsonObject event = events.value(uid(e.hop));
        QCOMPARE(event.value("status").toString(), QString::fromLatin1(e.status));
        QCOMPARE(event.value("summary").toString(), e.summary);
        QCOMPARE(event.value("start").toInteger(), epoch(e.start));
        QCOMPARE(event.value("startInUtc").toBool(), true);
        QCOMPARE(event.value("seconds").toInt(), 3600);
        QCOMPARE(event.value("sequence").toInt(), 0);
    }
    // The proposed hop's description lists the proposer, the mode, the attendees and the group's
    // invite link, which also appears as URL.
    QCOMPARE(events.value(uid(proposed)).value("description").toString(),
             QStringLiteral("Proposed by %1; waiting for another member to confirm.\nOnline.\nAttending: %1\n"
                            "Open the group in Zelvora: %2")
                 .arg(aliceName, link(friday)));
    QCOMPARE(events.value(uid(proposed)).value("url").toString(), link(friday));
    QVERIFY(events.value(uid(superseded))
                .value("description")
                .toString()
                .startsWith(QStringLiteral("Called off: a newer hop was proposed.\n")));
    QVERIFY(events.value(uid(confirmed))
                .value("description")
                .toString()
                .contains(QStringLiteral("Attending: %1, Bob\n").arg(aliceName)));
    const QJsonObject picnic = events.value(uid(inPerson));
    // In-person hops carry the coordinates twice: as LOCATION text "lat, lon" and as GEO.
    QCOMPARE(picnic.value("location").toString(), QStringLiteral("50.087451, 14.420671"));
    QCOMPARE(picnic.value("geo").toArray(), (QJsonArray{50.087451, 14.420671}));
    QVERIFY(picnic.value("description").toString().startsWith(QStringLiteral("In person.\n")));
    // An online hop has neither LOCATION nor GEO, and both parsers report null.
    QVERIFY(events.value(uid(confirmed)).value("location").isNull());
    QVERIFY(events.value(uid(confirmed)).value("geo").isNull());

    // Nothing changed: the same document and validator; the validator answers 304.
    const FeedReply again = fetch(url);
    // With no changes, the body is identical byte for byte.
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.etag, first.etag);
    const FeedReply unchanged = fetch(url, first.etag);
    QCOMPARE(unchanged.status, 304);
    QVERIFY(unchanged.body.isEmpty());
    QCOMPARE(unchanged.etag, first.etag);
    // An If-None-Match list that holds another tag and the weak form of the current one still
    // matches, because GET uses weak comparison.
    QCOMPARE(fetch(url, "\"other\", W/" + first.etag).status, 304);

    // What each step changes: the events it touches get a higher SEQUENCE under the same UID; the
    // others keep theirs; a group the user left is gone.
    Instant endingFrom, endingUntil; // the server's clock around the end of `confirmed`
    // One change plus its expected outcome. sequences names every hop that should still be listed,
    // and statuses checks only the hops it names.
    struct Step {
        const char *what;
        std::function<void()> act;
        // Its size is also the expected number of events.
        QHash<qint64, int> sequences; // the hops still listed
        QHash<qint64, QString> statuses;
    };
    // The steps run in order, and their effects add up. For example, proposed stays at SEQUENCE 1
    // after the agenda step until the lapse raises it to 2.
    const std::vector<Step> steps = {
        {"agenda changed",
         [&] { sync(bob.client->group.changeHopAgenda(proposed, QStringLiteral("new; agenda, ✨"))); },
         {{superseded, 0}, {proposed, 1}, {confirmed, 0}, {inPerson, 0}, {leftBehind, 0}},
         {{proposed, QStringLiteral("TENTATIVE")}}},
        {"group left",
         [&] { sync(alice.client->group.leaveGroup(*leavers.id)); },
         {{superseded, 0}, {proposed, 1}, {confirmed, 0}, {inPerson, 0}},
         {}},
        {"ended ten minutes after it began",
         [&] {
             // Thirty minutes on, the clock passes the confirmed hop's start at now + 20min.
             // Ending it here gives about 600 seconds.
             advanceClock(server, 30 * 60);
             // These two readings bracket the end call, so the expected length can be bounded
             // despite the server's running clock.
             endingFrom = serverNow(server);
             sync(alice.client->group.endHopSession(confirmed));
             endingUntil = serverNow(server);
         },
         {{superseded, 0}, {proposed, 1}, {confirmed, 1}, {inPerson, 0}},
         {{confirmed, QStringLiteral("CONFIRMED")}, {inPerson, QStringLiteral("CONFIRMED")}}},
        {"proposal lapsed unconfirmed",
         [&] { advanceClock(server, 10 * 60); },
         {{superseded, 0}, {proposed, 2}, {confirmed, 1}, {inPerson, 0}},
         {{proposed, QStringLiteral("CANCELLED")}}},
    };
    // Each fetch sends the previous validator, so a 200 here proves that the document changed.
    QByteArray etag = first.etag;
    for (const Step &step : steps) {
        step.act();
        const FeedReply reply = fetch(url, etag);
        QVERIFY2(reply.status == 200, step.what);
        QVERIFY2(reply.etag != etag, step.what);
        // Carries the new validator into the next step.
        etag = reply.etag;
        events = readFeed(reply.body);
        if (QTest::currentTestFailed())
            return;
        // After the group-left step the Leavers hop is gone, so the count falls from 5 to 4.
        QVERIFY2(events.size() == step.sequences.size(), step.what);
        for (auto s = step.sequences.begin(); s != step.sequences.end(); ++s) {
            QVERIFY2(events.contains(uid(s.key())), step.what);
            QVERIFY2(events.value(uid(s.key())).value("sequence").toInt() == s.value(), step.what);
        }
        for (auto s = step.statuses.begin(); s != step.statuses.end(); ++s)
            QVERIFY2(events.value(uid(s.key())).value("status").toString() == s.value(), step.what);
        // The new validator must at once answer 304 again.
        QCOMPARE(fetch(url, etag).status, 304);
    }
    // Bob's agenda change from the first step is still in the summary after the proposal lapsed.
    QCOMPARE(events.value(uid(proposed)).value("summary").toString(),
             QStringLiteral("Fri, 🍺; crew: new; agenda, ✨"));
    QVERIFY(events.value(uid(proposed))
                .value("description")
                .toString()
                .startsWith(QStringLiteral("Called off: nobody confirmed the time.\n")));
    // A hop that took place lasts until it ended (about ten minutes: the server's clock runs on).
    const qint64 ran = events.value(uid(confirmed)).value("seconds").toInteger();
    // The length must lie between the server-clock readings taken before and after the end call,
    // each measured from the hop's start at now + 20min.
    QVERIFY(ran >= epoch(endingFrom) - epoch(now + 20min) && ran <= epoch(endingUntil) - epoch(now + 20min));
    QVERIFY(ran >= 600 && ran < 3600);
}

// The address is the only credential: made once, shown once, replaced at once by a rotation, gone
// with the account; an address that opens nothing answers exactly like one that never did, and
// the request log never shows a token.
void ServerCalendarTest::addressIsASecret() {
    ServerProcess server;
    // Keeps the server's output, so server.log() can be searched at the end.
    server.keepLog();
    QVERIFY(server.start());
    Member alice = signUp(server, QStringLiteral("Alice Secret"));
    sync(alice.client->group.createGroup(QStringLiteral("Hidden group")));
    // Without a signed-in user the feed call is refused with 401.
    QCOMPARE(server.post(QStringLiteral("/user"), R"({"method":"getCalendarFeed"})").status, 401);

    // The first call creates the feed and is the only one that returns its address.
    const CalendarFeed made = sync(alice.client->user.getCalendarFeed());
    QVERIFY(made.url.has_value());
    const FeedReply opened = fetch(QUrl(*made.url));
    QCOMPARE(opened.status, 200);
    QVERIFY(opened.body.contains("BEGIN:VCALENDAR"));
    // Asked again: the same feed, whose address the server can no longer show.
    const CalendarFeed shown = sync(alice.client->user.getCalendarFeed());
    // The repeat returns no address but the same dateCreated, so it is the same feed, and the old
    // address still opens it.
    QVERIFY(!shown.url && !shown.webcalUrl);
    QCOMPARE(shown.dateCreated, made.dateCreated);
    QCOMPARE(fetch(QUrl(*made.url)).status, 200);

    const auto feedPath = [](const QString &token) { return QStringLiteral("/calendar/%1.ics").arg(token); };
    // 32 random bytes in base64url with no padding make a 43-character token, well-formed but
    // belonging to no feed.
    QByteArray randomBytes(32, 0);
    for (char &c : randomBytes)
        c = char(QRandomGenerator::global()->bounded(256));
    const QString unknownToken = QString::fromLatin1(
        randomBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const HttpReply unknown = server.get(feedPath(unknownToken));
    // This 404 body is the baseline that every other refusal must match exactly.
    QCOMPARE(unknown.status, 404);

    const CalendarFeed rotated = sync(alice.client->user.rotateCalendarFeed());
    QVERIFY(rotated.url.has_value());
    // Rotation issues a different token, which works at once, while the old one answers exactly
    // like the unknown token.
    QCOMPARE_NE(tokenOf(*rotated.url), tokenOf(*made.url));
    QCOMPARE(fetch(QUrl(*rotated.url)).status, 200);
    const HttpReply revoked = server.get(feedPath(tokenOf(*made.url)));
    QCOMPARE(revoked.status, 404);
    QCOMPARE(revoked.body, unknown.body);
    // The refusal must reveal nothing of the account, neither the user's name nor the group's.
    QVERIFY(!revoked.body.contains("Alice") && !revoked.body.contains("Hidden"));

    // Malformed addresses are refused the same way, without a lookup.
    const QString token = tokenOf(*rotated.url);
    // Covers a missing .ics suffix, a token one character short and one character long, an extra
    // segment, and an empty token.
    for (const QString &path :
         {QStringLiteral("/calendar/") + token, feedPath(token.left(42)), feedPath(token + QLatin1Char('A')),
          feedPath(token) + QStringLiteral("/x"), QStringLiteral("/calendar/.ics")}) {
        const HttpReply reply = server.get(path);
        QVERIFY2(reply.status == 404 && reply.body == unknown.body, qPrintable(path));
    }

    // Deleting the identity account closes the feed at once.
    const HttpReply deleted =
        server.post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:delete?key=test"),
                    QJsonDocument(QJsonObject{{"idToken", alice.idToken}}).toJson());
    QCOMPARE(deleted.status, 200);
    const HttpReply afterDeletion = server.get(feedPath(token));
    QCOMPARE(afterDeletion.status, 404);
    QCOMPARE(afterDeletion.body, unknown.body);

    // The request log shows feed requests without their tokens.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().count("GET /calendar/… 404") >= 8, 10000);
    const QByteArray log = server.log();
    QVERIFY(log.contains("GET /calendar/… 200"));
    // A secret is treated as leaked if even its first 20 characters appear in the log.
    for (const QString &secret : {tokenOf(*made.url), token, unknownToken})
        QVERIFY(!log.contains(secret.left(20).toLatin1()));
}

QTEST_GUILESS_MAIN(ServerCalendarTest)
#include "tst_server_calendar.moc"
