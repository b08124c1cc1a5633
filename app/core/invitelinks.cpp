#include "core/invitelinks.h"

#include <QUrlQuery>

#include <limits>

namespace zelvora {

namespace {

const QString kWww = QStringLiteral("www.");

/// The path's segments, decoded; the empty segment before a leading "/" is not one.
QStringList pathSegments(const QUrl &link) {
    // The path is split while still percent-encoded, so an encoded "/" (%2F) inside a segment does
    // not split it; each segment is decoded afterwards.
    const QString path = link.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        return {};
    QStringList segments = path.split(QLatin1Char('/'));
    // For "/invite/42", split gives ["", "invite", "42"], and dropping the first entry leaves
    // ["invite", "42"].
    if (path.startsWith(QLatin1Char('/')))
        segments.removeFirst();
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

} // namespace

InviteLinks::InviteLinks(const QString &webDomain)
    : m_webDomain(webDomain.trimmed().toLower()) {
    if (m_webDomain.startsWith(kWww))
        m_webDomain = m_webDomain.mid(kWww.size());
}

QString InviteLinks::build(qint64 code) const {
    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(m_webDomain);
    link.setPath(QStringLiteral("/invite"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), QString::number(code));
    link.setQuery(query);
    return link.toString(QUrl::FullyEncoded);
}

std::optional<InviteLinkData> InviteLinks::parse(const QUrl &link) const {
    // An invalid URL, or one whose scheme and host match neither form, is refused before any code
    // is read.
    if (!link.isValid() || !(_isInviteHost(link) || _isInviteAppUri(link)))
        return std::nullopt;
    const auto code = _extractInviteCode(link);
    if (!code)
        return std::nullopt;
    return InviteLinkData{*code};
}

QString InviteLinks::shareText(qint64 code) const {
    return QStringLiteral("Join my group on Zelvora: ") + build(code);
}

std::optional<qint64> InviteLinks::parseCode(const QString &text) {
    QStringView digits(text);
    bool negative = false;
    // At most one sign is taken; a second sign is left in the digits and rejected by the character
    // check below.
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    int base = 10;
    // The hex prefix must follow the sign: "-0x1F" is -31, while "0x-1F" fails the character
    // check.
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.mid(2);
    }
    // toLongLong alone would also take blanks and a second sign.
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        // Only ASCII digits are accepted; isDigit alone would also let through digits from other
        // scripts.
        const bool digit = c.isDigit() && c.unicode() < 128;
        const bool hex = base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                        (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        if (!digit && !hex)
            return std::nullopt;
    }
    bool ok = false;
    // The magnitude is read as unsigned so that the lowest qint64, whose magnitude is one more
    // than the maximum, can still be parsed.
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    constexpr auto maxPositive = qulonglong(std::numeric_limits<qint64>::max());
    if (!negative && magnitude > maxPositive)
        return std::nullopt;
    // "-9223372036854775808" has magnitude max+1 and is accepted, while "9223372036854775808"
    // without a sign was refused above.
    if (negative && magnitude > maxPositive + 1)
        return std::nullopt;
    // 0 - magnitude wraps in unsigned arithmetic, and the conversion yields the negative value;
    // for magnitude max+1 this is the lowest qint64.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

bool InviteLinks::_isInviteHost(const QUrl &link) const {
    const QString host = link.host().toLower();
    // With no domain configured, no web link is ever recognised as an invite.
    if (host.isEmpty() || m_webDomain.isEmpty())
        return false;
    const QString scheme = link.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return host == m_webDomain || host == kWww + m_webDomain;
}

bool InviteLinks::_isInviteAppUri(const QUrl &link) {
    if (link.scheme().toLower() != QLatin1String("zelvora"))
        return false;
    const QString host = link.host().toLower();
    // An empty host admits forms such as "zelvora:/invite/42".
    return host.isEmpty() || host == QLatin1String("invite") || host == QLatin1String("join");
}

std::optional<qint64> InviteLinks::_extractInviteCode(const QUrl &link) {
    const QUrlQuery query(link);
    // A "code" item that fails to parse does not end the search; the path is tried next.
    if (query.hasQueryItem(QStringLiteral("code"))) {
        if (const auto code = parseCode(query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)))
            return code;
    }
    const QStringList segments = pathSegments(link);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Only the first "invite" or "join" segment counts. "/join/abc/invite/5" gives no code,
        // because "abc" after "join" is not a number.
        if (segments.at(i) == QLatin1String("invite") || segments.at(i) == QLatin1String("join")) {
            if (i + 1 < segments.size())
                return parseCode(segments.at(i + 1));
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace zelvora
