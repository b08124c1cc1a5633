#pragma once
// What AccountProvider's two source files share: how a failed identity operation reads to the
// person (the code and message of an identity error, and the text an account operation returns
// for it) and the flows' fixed words.

#include "core/applog.h"
#include "firebaseauthexception.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace zelvora {

/// Code and message of a failed identity operation; `isAuthError` false for any other failure.
struct AuthFailure {
    bool isAuthError = false;
    QString code;
    QString message;
    /// What a console line prints: the code, or the other failure's text.
    QString text;
};

inline AuthFailure describeAuthFailure(std::exception_ptr failure) {
    AuthFailure result;
    try {
        std::rethrow_exception(failure);
    } catch (const platform::FirebaseAuthException &e) {
        result.isAuthError = true;
        result.code = e.code();
        result.message = e.message();
        result.text = e.code();
    } catch (...) {
        result.text = currentErrorText();
    }
    return result;
}

/// The message for identity error codes.
struct CodeMessage {
    QStringList codes;
    QString message;
};

/// What the user reads about a failed identity operation: `notAuth` for a failure that is no
/// identity error, the message of its code, else the service's own message or `fallback`.
inline QString authFailureMessage(const AuthFailure &f, const QString &notAuth,
                                  const QList<CodeMessage> &byCode, const QString &fallback) {
    if (!f.isAuthError)
        return notAuth;
    for (const CodeMessage &entry : byCode) {
        if (entry.codes.contains(f.code))
            return entry.message;
    }
    return f.message.isEmpty() ? fallback : f.message;
}

inline const QString kPasswordProvider = QStringLiteral("password");
/// The query parameter of the Windows e-mail link page and of its hand-back naming the flow.
inline const QString kFlowParameter = QStringLiteral("flow");
inline const QString kSwitchFlow = QStringLiteral("switch");
inline const QString kAttachFlow = QStringLiteral("attach");
inline const QString kDeletionNeedsRecentLogin =
    QStringLiteral("Could not delete the current anonymous account. Please restart Zelvora and try again.");

/// An address as the flows compare and store it: trimmed and lower-cased.
inline QString normalizedEmail(const QString &email) {
    return email.trimmed().toLower();
}

} // namespace zelvora
