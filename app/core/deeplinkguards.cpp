/*
 * Keeps deep links from being handled twice, at three time scales. An in-memory map remembers keys
 * handled within kRecentWindow, alongside a bounded list of the last kMaxProcessEntries keys of
 * this process. An in-flight set blocks a second handling of the same key while one is running. A
 * preferences string list stores JSON entries of key and timestamp that last across restarts for
 * kConsumedWindow. Every persistent read or write first drops entries that fail to decode or are
 * too old.
 */
#include "core/deeplinkguards.h"

#include "clock.h"
#include "preferencesstore.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>
#include <optional>
#include <utility>

namespace zelvora {

namespace {

const QString kKey = QStringLiteral("key");
const QString kTimestamp = QStringLiteral("timestampMillis");

constexpr qint64 millis(std::chrono::milliseconds d) {
    return d.count();
}

/// The entry's time when it is an object with a text "key" and an integer "timestampMillis".
std::optional<std::pair<QString, qint64>> decodeEntry(const QString &entry) {
    const QJsonDocument document = QJsonDocument::fromJson(entry.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue key = object.value(kKey);
    const QJsonValue timestamp = object.value(kTimestamp);
    if (!key.isString() || !timestamp.isDouble())
        return std::nullopt;
    // An integer, not 1.5 nor a number beyond what a double holds exactly.
    const double value = timestamp.toDouble();
    // toInteger returns the given default when the value is not an exact integer, so qint64's
    // minimum marks failure, and a stored minimum is rejected as well. The double comparison then
    // rejects values that lost precision.
    const qint64 integral = timestamp.toInteger(std::numeric_limits<qint64>::min());
    if (integral == std::numeric_limits<qint64>::min() || double(integral) != value)
        return std::nullopt;
    return std::make_pair(key.toString(), integral);
}

} // namespace

DeepLinkGuards::DeepLinkGuards(platform::PreferencesStore *preferences, const platform::Clock *clock)
    : m_preferences(preferences)
    , m_clock(clock) {}

qint64 DeepLinkGuards::_nowMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now().time_since_epoch()).count();
}

bool DeepLinkGuards::wasHandledRecently(const QString &key) {
    const auto it = m_recentlyHandled.constFind(key);
    if (it == m_recentlyHandled.constEnd())
        return false;
    // The window is inclusive: a key handled exactly kRecentWindow ago still counts. An expired
    // entry is erased during the lookup.
    if (_nowMillis() - it.value() <= millis(kRecentWindow))
        return true;
    m_recentlyHandled.erase(it);
    return false;
}

void DeepLinkGuards::markHandled(const QString &key) {
    const qint64 now = _nowMillis();
    // Expired entries are swept on each mark, so the map holds only keys within the window plus
    // the new one.
    m_recentlyHandled.removeIf([now](const QHash<QString, qint64>::iterator it) {
        return now - it.value() > millis(kRecentWindow);
    });
    m_recentlyHandled.insert(key, now);
    // Removing and then appending moves a repeated key to the end. The list therefore holds no
    // duplicates, and trimming from the front drops the least recently marked keys.
    m_handledInProcess.removeAll(key);
    m_handledInProcess.append(key);
    while (m_handledInProcess.size() > kMaxProcessEntries)
        m_handledInProcess.removeFirst();
}

bool DeepLinkGuards::beginHandling(const QString &key) {
    // A true result must be paired with finishHandling, or the key stays blocked for the life of
    // this object.
    if (m_inFlight.contains(key))
        return false;
    m_inFlight.insert(key);
    return true;
}

void DeepLinkGuards::finishHandling(const QString &key) {
    m_inFlight.remove(key);
}

QStringList DeepLinkGuards::_prunedConsumedEntries() const {
    const qint64 now = _nowMillis();
    QStringList kept;
    // A missing list reads as empty.
    for (const QString &entry : m_preferences->getStringList(QString::fromLatin1(kConsumedDiscordLinksKey))
                                    .value_or(QStringList())) {
        const auto decoded = decodeEntry(entry);
        if (decoded && now - decoded->second <= millis(kConsumedWindow))
            kept.append(entry);
    }
    return kept;
}

bool DeepLinkGuards::wasHandledPersistently(const QString &key) {
    const QStringList kept = _prunedConsumedEntries();
    bool found = false;
    for (const QString &entry : kept) {
        // Every entry in kept decoded during pruning, so the optional is set.
        if (decodeEntry(entry)->first == key)
            found = true;
    }
    // The list is written back even when no key matched, which persists the pruning.
    m_preferences->setStringList(QString::fromLatin1(kConsumedDiscordLinksKey), kept);
    return found;
}

void DeepLinkGuards::markHandledPersistently(const QString &key) {
    QStringList kept = _prunedConsumedEntries();
    QJsonObject entry;
    entry.insert(kKey, key);
    entry.insert(kTimestamp, _nowMillis());
    // QJsonObject writes its members sorted, which is "key" before "timestampMillis".
    kept.append(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    // Older entries sit at the front because appends go to the end, so trimming there drops the
    // oldest.
    while (kept.size() > kMaxConsumedEntries)
        kept.removeFirst();
    m_preferences->setStringList(QString::fromLatin1(kConsumedDiscordLinksKey), kept);
}

} // namespace zelvora
