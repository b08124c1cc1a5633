#pragma once

#include <QList>
#include <QString>

namespace zelvora::platform {

// One sign-in provider linked to a Firebase account ("password", "google.com", ...).
struct FirebaseUserInfo {
    QString providerId;
    QString uid; // the account's id at that provider
    QString email;
    QString displayName;
    QString photoUrl;

    bool operator==(const FirebaseUserInfo &) const = default;
};

// A snapshot of the signed-in Firebase Authentication account. Holds no tokens.
struct FirebaseUser {
    QString uid;
    QString email;
    bool emailVerified = false;
    bool isAnonymous = false;
    QString displayName;
    QString photoUrl;
    QList<FirebaseUserInfo> providerData;

    bool hasProvider(const QString &providerId) const {
        for (const auto &info : providerData) {
            if (info.providerId == providerId) {
                return true;
            }
        }
        return false;
    }

    bool operator==(const FirebaseUser &) const = default;
};

} // namespace zelvora::platform
