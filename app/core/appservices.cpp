/*
 * Builds the process-wide services: the stores main passes in, the auth-key provider and RPC
 * client built over them in the constructor, and services made lazily on first request unless main
 * or a test set one first. Members are initialised in declaration order, so the stores must
 * precede the key provider and the key provider the client, as they do. Setters replace and
 * destroy what was held before.
 */
#include "core/appservices.h"

#include "applinks.h"
#include "clock.h"
#include "firebaseauth.h"
#include "media/filepicker.h"
#include "media/mediafilepicker.h"
#include "mediaconversionchannel.h"
#include "preferencesstore.h"
#include "qtlocationservice.h"
#include "restcloudstorage.h"
#include "securekeystore.h"
#include "simulatedpositionsource.h"

#include <QStandardPaths>

namespace zelvora {

AppServices::AppServices(AppSettings settings, std::unique_ptr<platform::SecureKeyStore> secureStore,
                         std::unique_ptr<platform::PreferencesStore> preferences,
                         std::unique_ptr<ExternalOpener> opener)
    : m_settings(std::move(settings))
    , m_secureStore(std::move(secureStore))
    , m_preferences(std::move(preferences))
    , m_authKeyProvider(std::make_unique<ServerAuthKeyProvider>(m_secureStore.get(), m_preferences.get()))
    , m_client(std::make_unique<Client>(m_settings.serverUrl, m_authKeyProvider.get()))
    , m_opener(std::move(opener)) {
    // A function-local static outlives every AppServices, so the guards' pointer to the clock
    // stays valid.
    static const platform::SystemClock systemClock;
    m_deepLinkGuards = std::make_unique<DeepLinkGuards>(m_preferences.get(), &systemClock);
}

AppServices::~AppServices() = default;

void AppServices::setFirebaseAuth(std::unique_ptr<platform::FirebaseAuth> auth) {
    m_firebaseAuth = std::move(auth);
}

void AppServices::setAppLinks(std::unique_ptr<platform::AppLinks> links) {
    m_appLinks = std::move(links);
}

platform::LocationService *AppServices::locationService() {
    if (!m_locationService) {
        const QList<QGeoCoordinate> route =
            platform::SimulatedPositionSource::parseRoute(m_settings.simulatedRoute);
        platform::QtLocationService::SourceFactory factory;
        // Only a non-empty parsed route installs a factory; otherwise the factory stays empty and
        // the service uses its default source.
        if (!route.isEmpty())
            factory = [route](QObject *parent) {
                return new platform::SimulatedPositionSource(route, 2000, parent);
            };
        m_locationService = std::make_unique<platform::QtLocationService>(std::move(factory));
    }
    return m_locationService.get();
}

platform::CloudStorage *AppServices::cloudStorage() {
    if (!m_cloudStorage) {
        platform::CloudStorageConfig config;
        const QUrl storage(m_settings.storageUrl);
        const QUrl server(m_settings.serverUrl);
        config.baseUrl =
            storage.isValid() && !storage.isEmpty() ? storage : server.adjusted(QUrl::RemovePath);
        // Unset, the bucket is the identity project's default one (the emulating server's project
        // when that is not set either; its storage takes any valid bucket name).
        config.bucket = m_settings.storageBucket;
        // With no bucket set, project id "demo" gives "demo.appspot.com".
        if (config.bucket.isEmpty())
            config.bucket = (m_settings.firebaseProjectId.isEmpty() ? QStringLiteral("zelvora-local")
                                                                    : m_settings.firebaseProjectId) +
                            QStringLiteral(".appspot.com");
        // The storage takes whatever identity client is set at this moment; before setFirebaseAuth
        // it receives null.
        m_cloudStorage = std::make_unique<platform::RestCloudStorage>(config, m_firebaseAuth.get());
    }
    return m_cloudStorage.get();
}

void AppServices::setCloudStorage(std::unique_ptr<platform::CloudStorage> storage) {
    // Replacing destroys any storage made earlier, so pointers obtained before the call must not
    // be kept.
    m_cloudStorage = std::move(storage);
}

void AppServices::setMediaFilePicker(std::unique_ptr<MediaFilePicker> picker) {
    m_mediaFilePicker = std::move(picker);
}

QString AppServices::picturesFolder() const {
    // An empty folder falls back to the system Pictures location.
    return m_picturesFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                                      : m_picturesFolder;
}

void AppServices::setLocationService(std::unique_ptr<platform::LocationService> service) {
    m_locationService = std::move(service);
}

platform::MediaConversionChannel *AppServices::mediaConversion() {
    if (!m_mediaConversion)
        m_mediaConversion = platform::createMediaConversionChannel();
    return m_mediaConversion.get();
}

void AppServices::setFilePicker(std::unique_ptr<FilePicker> picker) {
    m_filePicker = std::move(picker);
}

} // namespace zelvora
