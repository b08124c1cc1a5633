/*
 * Builds the app's deployment settings from one settings file and the environment, then fills in
 * defaults derived from the app server address. load picks the file from the argument, then
 * ZELVORA_SETTINGS, then the system-wide file when it exists. Each key comes from its environment
 * variable when that is non-empty, else from the file. Once the server address passes as an http
 * or https URL with a host, unset service addresses default to the server's origin, and
 * placeholder credentials are supplied for the services the server emulates. CommandLine::parse
 * separately turns the process arguments into a settings file, a screenshot file and links.
 */
#include "core/appsettings.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>

namespace zelvora {

namespace {

QString originOf(const QString &url) {
    const QUrl u(url);
    QString origin = u.scheme() + QStringLiteral("://") + u.host();
    if (u.port() != -1)
        origin += u':' + QString::number(u.port());
    return origin;
}

} // namespace

AppSettings AppSettings::load(const QString &settingsFile, QString *error) {
    AppSettings s;
    QString file = settingsFile;
    if (file.isEmpty())
        file = qEnvironmentVariable("ZELVORA_SETTINGS");
    if (file.isEmpty() && QFileInfo::exists(QString::fromLatin1(kSystemSettingsFile)))
        file = QString::fromLatin1(kSystemSettingsFile);
    std::optional<QSettings> ini;
    if (!file.isEmpty()) {
        // A file that is named but missing is an error, unlike the system-wide file, which is only
        // chosen when present. In that case every field of the returned settings is empty.
        if (!QFileInfo::exists(file)) {
            if (error)
                *error = QStringLiteral("Settings file not found: ") + file;
            return s;
        }
        ini.emplace(file, QSettings::IniFormat);
    }
    // The environment wins over the file. An empty variable counts as unset, so it cannot blank
    // out a file value. With no file, an unset variable yields an empty string.
    auto value = [&](const char *key, const char *env) {
        const QString fromEnv = qEnvironmentVariable(env);
        if (!fromEnv.isEmpty())
            return fromEnv;
        return ini ? ini->value(QString::fromLatin1(key)).toString() : QString();
    };
    s.serverUrl = value("serverUrl", "ZELVORA_SERVER_URL");
    s.identityToolkitUrl = value("identityToolkitUrl", "ZELVORA_IDENTITY_TOOLKIT_URL");
    s.secureTokenUrl = value("secureTokenUrl", "ZELVORA_SECURE_TOKEN_URL");
    s.storageUrl = value("storageUrl", "ZELVORA_STORAGE_URL");
    s.webOrigin = value("webOrigin", "ZELVORA_WEB_ORIGIN");
    s.inviteDomain = value("inviteDomain", "ZELVORA_INVITE_DOMAIN");
    s.placeSearchUrl = value("placeSearchUrl", "ZELVORA_PLACE_SEARCH_URL");
    s.placeSearchToken = value("placeSearchToken", "ZELVORA_PLACE_SEARCH_TOKEN");
    s.mapTilesUrl = value("mapTilesUrl", "ZELVORA_MAP_TILES_URL");
    s.mapAttribution = value("mapAttribution", "ZELVORA_MAP_ATTRIBUTION");
    s.firebaseApiKey = value("firebaseApiKey", "ZELVORA_FIREBASE_API_KEY");
    s.firebaseProjectId = value("firebaseProjectId", "ZELVORA_FIREBASE_PROJECT_ID");
    s.storageBucket = value("storageBucket", "ZELVORA_STORAGE_BUCKET");
    s.reviewAccountEmail = value("reviewAccountEmail", "ZELVORA_REVIEW_ACCOUNT_EMAIL");
    s.discordWebHost = value("discordWebHost", "ZELVORA_DISCORD_WEB_HOST");
    s.mapsHost = value("mapsHost", "ZELVORA_MAPS_HOST");
    s.installerPublisher = value("installerPublisher", "ZELVORA_INSTALLER_PUBLISHER");
    s.publisherKeyring = value("publisherKeyring", "ZELVORA_PUBLISHER_KEYRING");
    s.simulatedRoute = value("simulatedRoute", "ZELVORA_SIMULATED_ROUTE");
    // Only the keyring has a fixed fallback path, independent of the server address.
    if (s.publisherKeyring.isEmpty())
        s.publisherKeyring = QString::fromLatin1(kDefaultPublisherKeyring);

    const QUrl server(s.serverUrl);
    // The server address must parse, use http or https and have a host. On failure the error is
    // set and the partly filled settings are returned with none of the defaults below applied.
    if (s.serverUrl.isEmpty() || !server.isValid() ||
        (server.scheme() != QLatin1String("http") && server.scheme() != QLatin1String("https")) ||
        server.host().isEmpty()) {
        if (error)
            *error = QStringLiteral("No valid app server address: set ZELVORA_SERVER_URL or serverUrl in the "
                                    "settings file (for example http://127.0.0.1:8080/)");
        return s;
    }
    const QString origin = originOf(s.serverUrl);
    // Services left unset are the ones the app server emulates under its own origin.
    const bool emulatedIdentity = s.identityToolkitUrl.isEmpty();
    if (s.identityToolkitUrl.isEmpty())
        s.identityToolkitUrl = origin + QStringLiteral("/identitytoolkit.googleapis.com");
    if (s.secureTokenUrl.isEmpty())
        s.secureTokenUrl = origin + QStringLiteral("/securetoken.googleapis.com");
    // Places count as emulated only when both place search and tiles are unset. Setting either one
    // means a real service, which gets no placeholder token.
    const bool emulatedPlaces = s.placeSearchUrl.isEmpty() && s.mapTilesUrl.isEmpty();
    for (QString *service : {&s.storageUrl, &s.webOrigin, &s.placeSearchUrl, &s.mapTilesUrl}) {
        if (service->isEmpty())
            *service = origin;
    }
    // The app server's own place search and map tiles credit Natural Earth and accept any token.
    if (s.mapAttribution.isEmpty())
        s.mapAttribution = s.mapTilesUrl == origin ? QStringLiteral("Made with Natural Earth")
                                                   : QStringLiteral("© Mapbox © OpenStreetMap");
    if (s.placeSearchToken.isEmpty() && emulatedPlaces)
        s.placeSearchToken = QStringLiteral("local");
    // webOrigin is set by now, so the default invite domain is its host. With the defaulted origin
    // above, that is 127.0.0.1.
    if (s.inviteDomain.isEmpty())
        s.inviteDomain = QUrl(s.webOrigin).host();
    // The emulation accepts any key; a real identity service needs the deployment's own.
    if (s.firebaseApiKey.isEmpty() && emulatedIdentity)
        s.firebaseApiKey = QStringLiteral("local");
    // The error is cleared only on success, so a caller can test the error text for emptiness.
    if (error)
        error->clear();
    return s;
}

// process() itself handles --help, --version and unknown options by printing and exiting. Options
// left unset read as empty strings, and every positional argument lands in links.
CommandLine CommandLine::parse(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zelvora: plan hops with your friends"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption settings(QStringLiteral("settings"), QStringLiteral("Settings file."),
                                      QStringLiteral("file"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Render the first settled screen to a PNG file and exit."), QStringLiteral("file"));
    parser.addOption(settings);
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A zelvora:// link to open."));
    parser.process(arguments);
    CommandLine cl;
    cl.settingsFile = parser.value(settings);
    cl.screenshotFile = parser.value(screenshot);
    cl.links = parser.positionalArguments();
    return cl;
}

} // namespace zelvora
