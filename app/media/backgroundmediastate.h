#pragma once
// The shared part of every view state that shows a group's background media.

#include "media/backgroundvideocontrollermanager.h"
#include "providers/backgroundvideoprovider.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

/// Decides what a background shows for a media text (a picture's image, a looping video or the
/// fallback clip) through its own BackgroundVideoControllerManager, and tells the view when
/// that changes. The manager is made once the provider is known and disposed with the state.
class BackgroundMediaState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(zelvora::BackgroundVideoProvider *videoProvider READ videoProvider WRITE setVideoProvider
                   NOTIFY videoProviderChanged)
    /// The media text as stored (a group's `picture`); normalised here.
    Q_PROPERTY(QString media READ media WRITE setMedia NOTIFY mediaChanged)
    Q_PROPERTY(zelvora::BackgroundVideoControllerManager::Source backgroundSource READ backgroundSource NOTIFY
                   backgroundChanged)
    /// The player to draw (the media video or the fallback clip), or null.
    Q_PROPERTY(
        zelvora::BackgroundVideoPlayer *backgroundPlayer READ backgroundPlayer NOTIFY backgroundChanged)
    /// The picture to draw when the media is an image, otherwise empty.
    Q_PROPERTY(QUrl backgroundImage READ backgroundImage NOTIFY backgroundChanged)
public:
    explicit BackgroundMediaState(bool allowFallbackWhileLoading, QObject *parent = nullptr);
    ~BackgroundMediaState() override;

    BackgroundVideoProvider *videoProvider() const { return m_provider; }
    void setVideoProvider(BackgroundVideoProvider *provider);
    QString media() const { return m_media; }
    void setMedia(const QString &media);

    std::optional<QString> normalizedMedia() const { return m_normalized; }
    BackgroundVideoControllerManager::Source backgroundSource() const;
    BackgroundVideoPlayer *backgroundPlayer() const;
    QUrl backgroundImage() const;
    /// Null until a provider is set.
    BackgroundVideoControllerManager *videoManager() const { return m_manager; }

    void classBegin() override { m_building = true; }
    void componentComplete() override;

signals:
    void videoProviderChanged();
    void mediaChanged();
    void backgroundChanged();

protected:
    /// Another identity of what is shown (a cell's group id); a change re-syncs the media.
    void setIdentity(qint64 identity);
    bool allowsFallbackWhileLoading() const { return m_allowFallbackWhileLoading; }
    void setAllowsFallbackWhileLoading(bool allow);

private:
    void _update();

    QPointer<BackgroundVideoProvider> m_provider;
    BackgroundVideoControllerManager *m_manager = nullptr;
    QString m_media;
    std::optional<QString> m_normalized;
    qint64 m_identity = 0;
    // What the manager was last synced to.
    std::optional<QString> m_syncedMedia;
    qint64 m_syncedIdentity = 0;
    bool m_allowFallbackWhileLoading;
    bool m_building = false;
};

} // namespace zelvora
