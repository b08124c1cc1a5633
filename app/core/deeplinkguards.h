#pragma once
// The de-duplication state of incoming links. One object per process: it outlives every UI tree,
// so a link handled just before a restart is not handled again just after it.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>

namespace zelvora::platform {
class Clock;
class PreferencesStore;
} // namespace zelvora::platform

namespace zelvora {

/// Three guards keyed by link key: links whose handling runs now, links handled in the last 8
/// seconds, and (persisted in the preferences) Discord status links handled in the last 15
/// minutes. Also remembers the keys handled in this process, so that links the app only re-reads
/// (the start-up link after a restart, the latest link on returning to the foreground) are acted
/// on once.
class DeepLinkGuards {
public:
    static constexpr auto kConsumedDiscordLinksKey = "zelvora_consumed_discord_deep_links";
    static constexpr std::chrono::seconds kRecentWindow{8};
    static constexpr std::chrono::minutes kConsumedWindow{15};
    static constexpr int kMaxConsumedEntries = 20;
    static constexpr int kMaxProcessEntries = 20;

    DeepLinkGuards(platform::PreferencesStore *preferences, const platform::Clock *clock);

    const platform::Clock *clock() const { return m_clock; }

    /// True when the key was handled at most 8 seconds ago; an older record is dropped.
    bool wasHandledRecently(const QString &key);
    /// Drops records older than 8 seconds, then records the key now; also remembers it for
    /// wasHandledInThisProcess.
    void markHandled(const QString &key);

    /// False when the key is already in flight; otherwise takes it.
    bool beginHandling(const QString &key);
    void finishHandling(const QString &key);
    bool isInFlight(const QString &key) const { return m_inFlight.contains(key); }

    /// Whether the persisted list holds the key with a time at most 15 minutes ago. Writes the
    /// pruned list back.
    bool wasHandledPersistently(const QString &key);
    /// Appends the key with the current time to the pruned list, keeping the newest 20.
    void markHandledPersistently(const QString &key);

    /// Whether the key was handled (markHandled) at any time in this process, among the newest 20.
    bool wasHandledInThisProcess(const QString &key) const { return m_handledInProcess.contains(key); }

private:
    QStringList _prunedConsumedEntries() const;
    qint64 _nowMillis() const;

    platform::PreferencesStore *m_preferences;
    const platform::Clock *m_clock;
    QSet<QString> m_inFlight;
    QHash<QString, qint64> m_recentlyHandled; // key -> time of success, ms since the epoch
    QStringList m_handledInProcess;           // oldest first
};

} // namespace zelvora
