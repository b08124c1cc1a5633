#pragma once
// The process-wide objects: settings, stores, the auth-key provider, the RPC client, the app links
// and their de-duplication state. They survive every restart of the UI tree.

#include "client.h"
#include "core/appsettings.h"
#include "core/deeplinkguards.h"
#include "core/server_auth_key_provider.h"
#include "core/uiservices.h"

#include <memory>

namespace zelvora::platform {
class SecureKeyStore;
class PreferencesStore;
class FirebaseAuth;
class AppLinks;
class LocationService;
class CloudStorage;
class MediaConversionChannel;
} // namespace zelvora::platform

namespace zelvora {

class FilePicker;
class MediaFilePicker;

class AppServices {
public:
    /// Takes ownership of the stores; builds the auth-key provider and the client over them.
    AppServices(AppSettings settings, std::unique_ptr<platform::SecureKeyStore> secureStore,
                std::unique_ptr<platform::PreferencesStore> preferences,
                std::unique_ptr<ExternalOpener> opener);
    ~AppServices();

    const AppSettings &settings() const { return m_settings; }
    platform::SecureKeyStore *secureStore() const { return m_secureStore.get(); }
    platform::PreferencesStore *preferences() const { return m_preferences.get(); }
    ServerAuthKeyProvider *serverAuthKeyProvider() const { return m_authKeyProvider.get(); }
    Client *client() const { return m_client.get(); }
    ExternalOpener *opener() const { return m_opener.get(); }
    /// The identity service's client; set once by main (none until then).
    platform::FirebaseAuth *firebaseAuth() const { return m_firebaseAuth.get(); }
    void setFirebaseAuth(std::unique_ptr<platform::FirebaseAuth> auth);
    /// The links that open the app; set once by main (none until then: no links arrive).
    platform::AppLinks *appLinks() const { return m_appLinks.get(); }
    void setAppLinks(std::unique_ptr<platform::AppLinks> links);
    /// The device's location facility: the one set by main, else one over the system's default
    /// source (or over the simulated route when the settings name one).
    platform::LocationService *locationService();
    void setLocationService(std::unique_ptr<platform::LocationService> service);
    /// The storage service: the one set by main or a test, else a REST client over the settings'
    /// storage address and bucket (signed in through the identity service).
    platform::CloudStorage *cloudStorage();
    void setCloudStorage(std::unique_ptr<platform::CloudStorage> storage);
    /// A file picker that replaces the window's file dialog (tests); none by default.
    MediaFilePicker *mediaFilePicker() const { return m_mediaFilePicker.get(); }
    void setMediaFilePicker(std::unique_ptr<MediaFilePicker> picker);
    /// Where saved memories go: the user's Pictures folder unless set.
    QString picturesFolder() const;
    void setPicturesFolder(QString folder) { m_picturesFolder = std::move(folder); }
    /// The media-conversion channel (FFmpeg's libraries when the build has them).
    platform::MediaConversionChannel *mediaConversion();
    /// A file picker that replaces the window's file dialog (tests); none by default.
    FilePicker *filePicker() const { return m_filePicker.get(); }
    void setFilePicker(std::unique_ptr<FilePicker> picker);
    /// The de-duplication state of incoming links, over the preferences and the system clock.
    DeepLinkGuards *deepLinkGuards() const { return m_deepLinkGuards.get(); }

private:
    AppSettings m_settings;
    std::unique_ptr<platform::SecureKeyStore> m_secureStore;
    std::unique_ptr<platform::PreferencesStore> m_preferences;
    std::unique_ptr<ServerAuthKeyProvider> m_authKeyProvider;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<ExternalOpener> m_opener;
    std::unique_ptr<platform::FirebaseAuth> m_firebaseAuth;
    std::unique_ptr<platform::AppLinks> m_appLinks;
    std::unique_ptr<DeepLinkGuards> m_deepLinkGuards;
    std::unique_ptr<platform::LocationService> m_locationService;
    std::unique_ptr<platform::CloudStorage> m_cloudStorage;
    std::unique_ptr<MediaFilePicker> m_mediaFilePicker;
    QString m_picturesFolder;
    std::unique_ptr<platform::MediaConversionChannel> m_mediaConversion;
    std::unique_ptr<FilePicker> m_filePicker;
};

} // namespace zelvora
