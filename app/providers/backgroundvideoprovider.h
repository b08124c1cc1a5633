#pragma once
// The owner of every background video player of a UI tree.

#include "media/backgroundvideoplayer.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace zelvora {

/// Owns one shared, silent, looping player per distinct video address, plus the fallback player
/// of the app's own clip shown where a group has no picture. Places that show a background
/// borrow players (through a BackgroundVideoControllerManager) and never dispose them.
class BackgroundVideoProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the UI tree")
    Q_PROPERTY(zelvora::BackgroundVideoPlayer *fallbackController READ fallbackController CONSTANT)
public:
    /// The app's own fallback clip.
    static QUrl defaultFallbackClip() { return QUrl(QStringLiteral("qrc:/qt/qml/Zelvora/assets/fort.mp4")); }

    explicit BackgroundVideoProvider(QObject *parent = nullptr)
        : BackgroundVideoProvider(defaultFallbackClip(), parent) {}
    /// Creates the fallback player of `fallbackClip`; it loads when a place first borrows it.
    explicit BackgroundVideoProvider(const QUrl &fallbackClip, QObject *parent = nullptr);
    ~BackgroundVideoProvider() override;

    /// The fallback player; it may not be initialised (or loading) yet. Null after disposal.
    BackgroundVideoPlayer *fallbackController() const { return m_fallback; }

    /// The ready player of a video address (normalised first); a request for an address that is
    /// still being created shares that creation. None after disposal, for a text that is not a
    /// video address, or when the video fails to initialise (a later request tries again).
    QCoro::Task<BackgroundVideoPlayer *> getMediaControllerForUrl(std::optional<QString> url);
    /// Requests every address at once and waits for all.
    QCoro::Task<> preloadMediaUrls(QStringList urls);

    /// Disposes every player; every waiting and later request gives none. Idempotent.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    /// Players that finished initialising, by address.
    QList<BackgroundVideoPlayer *> readyControllers() const;
    bool isPending(const QString &url) const { return m_pending.contains(url); }

private:
    /// A creation shared by every request for its address until it resolves.
    struct PendingResult {
        bool done = false;
        QPointer<BackgroundVideoPlayer> player;
        std::vector<std::coroutine_handle<>> waiters;
        void resolve(BackgroundVideoPlayer *result);
    };
    struct PendingAwaiter {
        std::shared_ptr<PendingResult> result;
        bool await_ready() const noexcept { return result->done; }
        void await_suspend(std::coroutine_handle<> waiter) { result->waiters.push_back(waiter); }
        BackgroundVideoPlayer *await_resume() const noexcept { return result->player; }
    };
    struct Creation {
        std::shared_ptr<PendingResult> result;
        BackgroundVideoPlayer *player = nullptr;
    };

    std::shared_ptr<PendingResult> _request(const std::optional<QString> &url);
    std::shared_ptr<PendingResult> _createMediaController(const QString &url);
    void _finishCreation(const QString &url, BackgroundVideoPlayer *player, const QString &error);
    void _finishFallback(BackgroundVideoPlayer *player, const QString &error);

    QPointer<BackgroundVideoPlayer> m_fallback;
    QHash<QString, BackgroundVideoPlayer *> m_ready;
    QHash<QString, Creation> m_pending;
    bool m_disposed = false;
};

} // namespace zelvora
