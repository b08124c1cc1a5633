#pragma once
// Deployment settings: read from a settings file (--settings FILE or ZELVORA_SETTINGS, else the
// system-wide one the package installs, when present) and overridden by ZELVORA_* environment
// variables. Nothing here is built into the code; service
// addresses that are not set default to the app server's own origin.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelvora {

/// The system-wide settings file of the client's Debian package, read when no other is named.
inline const char kSystemSettingsFile[] = "/etc/zelvora/settings.ini";

/// Where the client's Debian package puts the publisher's public keyring.
inline const char kDefaultPublisherKeyring[] = "/usr/share/zelvora/publisher-keyring.gpg";

struct AppSettings {
    QString serverUrl;          ///< app server base URL (ZELVORA_SERVER_URL)
    QString identityToolkitUrl; ///< identity toolkit base (ZELVORA_IDENTITY_TOOLKIT_URL)
    QString secureTokenUrl;     ///< token service base (ZELVORA_SECURE_TOKEN_URL)
    QString storageUrl;         ///< storage service origin (ZELVORA_STORAGE_URL)
    QString webOrigin;          ///< web site origin (ZELVORA_WEB_ORIGIN)
    QString inviteDomain;       ///< invite links' host (ZELVORA_INVITE_DOMAIN), by default the web site's
    QString placeSearchUrl;     ///< place-search host (ZELVORA_PLACE_SEARCH_URL)
    QString placeSearchToken;   ///< place-search access token (ZELVORA_PLACE_SEARCH_TOKEN), also the map's
    QString mapTilesUrl;        ///< map raster tile service origin (ZELVORA_MAP_TILES_URL)
    QString mapAttribution;     ///< the map data's credit shown on the map (ZELVORA_MAP_ATTRIBUTION)
    QString firebaseApiKey;     ///< identity web-app key (ZELVORA_FIREBASE_API_KEY)
    QString firebaseProjectId;  ///< identity project id (ZELVORA_FIREBASE_PROJECT_ID)
    QString storageBucket;      ///< storage bucket (ZELVORA_STORAGE_BUCKET)
    QString reviewAccountEmail;
    QString discordWebHost;
    QString mapsHost;
    QString installerPublisher;
    /// OpenPGP keyring the Linux update package's signature is checked against
    /// (ZELVORA_PUBLISHER_KEYRING); by default the one the client's package installs.
    QString publisherKeyring;
    /// A development route "lat,lon;lat,lon;..." that the device position walks instead of the
    /// system's positioning (ZELVORA_SIMULATED_ROUTE); empty for the real position.
    QString simulatedRoute;

    /// Reads the file (when given) and the environment; missing service addresses fall back
    /// to the server's origin. Returns an error text when the server address is missing or invalid.
    static AppSettings load(const QString &settingsFile, QString *error);
};

/// What the command line asks for.
struct CommandLine {
    QString settingsFile;
    QString screenshotFile;
    QStringList links; ///< zelvora:// links passed by the system
    static CommandLine parse(const QStringList &arguments);
};

} // namespace zelvora
