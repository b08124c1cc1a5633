#pragma once
// The personal calendar feed: every user's secret feed address (only the SHA-256 of its token is
// stored) and the iCalendar document (RFC 5545) listing the hops of their groups, written with
// libical.

#include "domain/context.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace zelvora::server {

namespace calendarfeed {

/// 256 random bits in base64url without padding: 43 characters.
QString newToken();
/// Whether `token` has the shape newToken() gives; anything else is never looked up.
bool isWellFormedToken(QStringView token);
QString tokenHash(QStringView token);
/// The feed's address under `origin`: "<origin>/calendar/<token>.ics", with `scheme` in place of
/// the origin's when given ("webcal" for calendar programs).
QUrl feedUrl(const QUrl &origin, const QString &token, const QString &scheme = {});

/// The path prefix of feed addresses.
inline constexpr QStringView kPathPrefix = u"/calendar/";
inline constexpr QStringView kPathSuffix = u".ics";

/// How far back the feed reaches: hops that started (or were to start) this long ago or later.
constexpr Duration kHistory = std::chrono::hours(24 * 60);
/// The most events one feed lists (the latest ones).
constexpr int kMaxEvents = 1000;
/// How long a hop lasts in the calendar unless it ended after it began.
constexpr Duration kDefaultLength = std::chrono::hours(1);

} // namespace calendarfeed

class CalendarFeeds {
public:
    explicit CalendarFeeds(const ServiceContext &ctx)
        : m_ctx(ctx) {}

    /// The document of the user whose feed `token` opens, or nothing for a token that opens none.
    /// Runs its own transactions: a read one, and a write one only when an event's revision has to
    /// move on (the first time it is listed, or when what the feed says about it changed).
    std::optional<QByteArray> documentForToken(QStringView token);

private:
    std::optional<qint64> userForToken(QStringView token) const;
    /// The document for `userId`, or nothing when an event's revision must be recorded first and
    /// `recordRevisions` is false.
    std::optional<QByteArray> render(qint64 userId, Instant now, bool recordRevisions);

    const ServiceContext &m_ctx;
};

} // namespace zelvora::server
