/*
 * Parses email action links. The innermost link is taken out of up to two layers of "link" and
 * "deep_link_id" wrapping, and its query then supplies the mode, code, key and optional fields. A
 * link counts only with an API key, a code and one of six known modes, and isSignInLink builds on
 * parse.
 */
#include "emailactionlink.h"

#include <QUrl>
#include <QUrlQuery>

namespace zelvora::platform {

namespace {

// An invalid address and a missing parameter both give an empty string, so callers treat them
// alike.
QString queryValue(const QString &link, const QString &name) {
    const QUrl url(link);
    if (!url.isValid()) {
        return {};
    }
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

// The innermost link: an action link may be wrapped once or twice in "link" and
// "deep_link_id" parameters.
QString unwrapDeepLink(const QString &link) {
    const QString nested = queryValue(link, QStringLiteral("link"));
    const QString doubleNested =
        nested.isEmpty() ? QString() : queryValue(nested, QStringLiteral("deep_link_id"));
    const QString iosNested = queryValue(link, QStringLiteral("deep_link_id"));
    const QString iosDoubleNested =
        iosNested.isEmpty() ? QString() : queryValue(iosNested, QStringLiteral("link"));
    // Candidates are tried from the deepest nesting outward, with the deep_link_id chain first,
    // and the link itself is used when none is set. For example, ?link=B, where B has
    // ?deep_link_id=C, yields C.
    for (const QString &candidate : {iosDoubleNested, iosNested, doubleNested, nested}) {
        if (!candidate.isEmpty()) {
            return candidate;
        }
    }
    return link;
}

bool isKnownMode(const QString &mode) {
    // Modes match exactly, including case.
    static const QStringList modes = {
        QStringLiteral("recoverEmail"),
        QStringLiteral("resetPassword"),
        QStringLiteral("signIn"),
        QStringLiteral("verifyEmail"),
        QStringLiteral("verifyAndChangeEmail"),
        QStringLiteral("revertSecondFactorAddition"),
    };
    return modes.contains(mode);
}

} // namespace

std::optional<EmailActionLink> EmailActionLink::parse(const QString &link) {
    const QUrl url(unwrapDeepLink(link.trimmed()));
    // The check runs on the unwrapped link, and a link without a query can't carry the required
    // fields.
    if (!url.isValid() || !url.hasQuery()) {
        return std::nullopt;
    }
    const QUrlQuery query(url);
    EmailActionLink action;
    // FullyDecoded returns decoded values, so %2F in a value arrives as /.
    action.mode = query.queryItemValue(QStringLiteral("mode"), QUrl::FullyDecoded);
    action.oobCode = query.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
    action.apiKey = query.queryItemValue(QStringLiteral("apiKey"), QUrl::FullyDecoded);
    action.continueUrl = query.queryItemValue(QStringLiteral("continueUrl"), QUrl::FullyDecoded);
    action.languageCode = query.queryItemValue(QStringLiteral("lang"), QUrl::FullyDecoded);
    action.tenantId = query.queryItemValue(QStringLiteral("tenantId"), QUrl::FullyDecoded);
    // A missing continueUrl, lang or tenantId leaves that field empty and doesn't reject the link.
    if (action.apiKey.isEmpty() || action.oobCode.isEmpty() || !isKnownMode(action.mode)) {
        return std::nullopt;
    }
    return action;
}

bool EmailActionLink::isSignInLink(const QString &link) {
    const auto action = parse(link);
    // A link that doesn't parse counts as not a sign-in link.
    return action && action->mode == QLatin1String("signIn");
}

} // namespace zelvora::platform
