#pragma once

#include <QString>

#include <optional>

namespace zelvora::platform {

// The parameters of an e-mail action link of Firebase Authentication (sign-in, password
// reset, ...). The link's host is not checked; the action may also sit in a nested "link"
// or "deep_link_id" parameter, as links that went through a redirect carry it.
struct EmailActionLink {
    QString mode; // "signIn", "resetPassword", "verifyEmail", ...
    QString oobCode;
    QString apiKey;
    QString continueUrl;
    QString languageCode;
    QString tenantId;

    // The link's parameters when it carries an API key, a one-time code and a known mode.
    static std::optional<EmailActionLink> parse(const QString &link);
    // Whether the link is an e-mail sign-in link (mode "signIn").
    static bool isSignInLink(const QString &link);
};

} // namespace zelvora::platform
