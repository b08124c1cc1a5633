/*
 * Registers the development-only HTTP routes. Each handler first checks for a local development
 * call and answers 404 otherwise. Writes go through transact, which runs the work in one
 * transaction, turns known domain and decoding errors into JSON problems, and publishes the
 * collected changes only after commit. The routes share one Parts held by a shared_ptr that every
 * handler copies, so it outlives registerRoutes.
 */
#include "core/simulationroutes.h"

#include "core/scheduler.h"
#include "db/database.h"
#include "domain/groupservice.h"
#include "domain/liveservice.h"
#include "domain/rows.h"
#include "domain/serverclock.h"
#include "protocol.h"
#include "realtime/eventhub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelvora::server {

namespace {

using http::Request;
using http::Response;

// Every error has one JSON shape, as {"error": {"code": 409, "message": "..."}}, and the code is
// also the HTTP status.
Response problem(int status, const QString &message) {
    return Response::json(QJsonObject{{"error", QJsonObject{{"code", status}, {"message", message}}}},
                          status);
}

Response notFound() {
    // Refused calls get the same answer as an unknown path.
    return problem(404, QStringLiteral("Not found."));
}

/// Runs `work` in one transaction and announces its changes afterwards.
template <class F> Response transact(const std::shared_ptr<SimulationRoutes::Parts> &p, F work) {
    ChangeSet changes;
    Response response;
    try {
        db::Transaction tx(p->db);
        response = work(changes);
        tx.commit();
    } catch (const SimulationError &e) {
        // Simulation and domain-rule conflicts give 409 and an undecodable body gives 400; any
        // other exception leaves this function, and nothing is published on these paths.
        return problem(409, QString::fromUtf8(e.what()));
    } catch (const OperationNotAllowedException &e) {
        return problem(409, e.message);
    } catch (const DecodingException &e) {
        return problem(400, e.toString());
    }
    p->publish(changes);
    return response;
}

QJsonObject bodyObject(const Request &request) {
    // A body that is not a JSON object yields an empty object, so every field then reads as its
    // default.
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    return doc.object();
}

} // namespace

void SimulationRoutes::registerRoutes(http::Router &router, Parts parts) {
    auto p = std::make_shared<Parts>(std::move(parts));

    // {"seconds": n}: moves the server's clock forward and runs whatever became due.
    router.route(http::Method::Post, QStringLiteral("/dev/clock/advance"), [p](const Request &request) {
        if (!request.isLocalDevelopmentCall())
            return notFound();
        // A missing or non-numeric "seconds" reads as -1 and is refused; kMaxSeconds is
        // 316,224,000, and 1.5 seconds moves the clock by 1,500,000 microseconds.
        const double seconds = bodyObject(request).value("seconds").toDouble(-1);
        // Ten years at most: the clock counts microseconds in 64 bits and must not wrap.
        constexpr double kMaxSeconds = 10.0 * 366 * 24 * 3600;
        if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds)
            return problem(
                400,
                QStringLiteral("\"seconds\" must be a number from 0 to %1.").arg(kMaxSeconds, 0, 'f', 0));
        p->clock.advance(Duration(qint64(seconds * 1e6)));
        // Tasks made due by the jump run before the answer, which reports how many ran.
        const int ran = p->scheduler.runDue();
        return Response::json(QJsonObject{{"now", formatInstant(p->clock.now())}, {"tasksRun", ran}});
    });

    // A DiscordVoiceStateEvent record: the user (Discord id) joins channelId and/or leaves oldChannelId.
    router.route(http::Method::Post, QStringLiteral("/dev/discord/voice"), [p](const Request &request) {
        if (!request.isLocalDevelopmentCall())
            return notFound();
        return transact(p, [&](ChangeSet &changes) {
            // Decoding inside transact turns a malformed event into a 400 answer.
            const auto event = Protocol::instance().deserialize<DiscordVoiceStateEvent>(request.body);
            p->live.applyVoiceState(event, changes);
            return Response::empty(204);
        });
    });

    // {"groupId", "userId", "mediaUrl", "mediaType": "image"|"video", "caption", "fileSizeBytes"}
    router.route(http::Method::Post, QStringLiteral("/dev/groups/memories"), [p](const Request &request) {
        if (!request.isLocalDevelopmentCall())
            return notFound();
        const QJsonObject body = bodyObject(request);
        return transact(p, [&](ChangeSet &changes) {
            // A caption that is not a string means none; any mediaType but "video" is an image,
            // and missing numbers read as 0.
            const OptString caption =
                body.value("caption").isString() ? OptString(body.value("caption").toString()) : std::nullopt;
            const qint64 id = p->groups.addMemory(
                body.value("groupId").toInteger(), body.value("userId").toInteger(),
                body.value("mediaUrl").toString(),
                body.value("mediaType").toString() == QLatin1String("video") ? GroupMemoryMediaType::video
                                                                             : GroupMemoryMediaType::image,
                caption, body.value("fileSizeBytes").toInteger(), changes);
            return Response::json(QJsonObject{{"id", id}});
        });
    });

    // The voice cues queued for the simulated bot, oldest first.
    router.route(http::Method::Get, QStringLiteral("/dev/voice-cues"), [p](const Request &request) {
        if (!request.isLocalDevelopmentCall())
            return notFound();
        // Read outside a transaction; disconnect_after is stored as an integer, and any nonzero
        // value becomes true.
        auto q =
            p->db.exec(QStringLiteral("SELECT id, hop_session_id, user_id, kind, audio_url, disconnect_after"
                                      " FROM voice_cue_queue ORDER BY id"));
        QJsonArray cues;
        while (q.next()) {
            cues.append(QJsonObject{{"id", q.value(0).toLongLong()},
                                    {"hopSessionId", q.value(1).toLongLong()},
                                    {"userId", q.value(2).toLongLong()},
                                    {"kind", q.value(3).toString()},
                                    {"audioUrl", q.value(4).toString()},
                                    {"disconnectAfter", q.value(5).toInt() != 0}});
        }
        return Response::json(QJsonDocument(cues));
    });

    router.route(http::Method::Get, QStringLiteral("/dev/realtime"), [p](const Request &request) {
        if (!request.isLocalDevelopmentCall())
            return notFound();
        // Reports the event hub's stream count and delivered count.
        return Response::json(
            QJsonObject{{"streams", p->hub.streamCount()}, {"delivered", p->hub.deliveredCount()}});
    });
}

} // namespace zelvora::server
