#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace zelvora::platform {

// Non-secret key-value preferences: strings, string lists and integers. Each getter
// returns nullopt when the key is missing or holds a value of another type.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual void setInt(const QString &key, qint64 value) = 0;
    virtual void remove(const QString &key) = 0;
};

// Preferences in an INI file through QSettings. Every value is stored with its type, so a
// string that looks like a number is never read back as an integer (nor the other way).
class SettingsPreferencesStore : public PreferencesStore {
public:
    explicit SettingsPreferencesStore(const QString &filePath);
    ~SettingsPreferencesStore() override;

    QString filePath() const;
    // Writes pending changes to the file now (they are also written on destruction).
    void sync();

    std::optional<QString> getString(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    void setStringList(const QString &key, const QStringList &value) override;
    std::optional<qint64> getInt(const QString &key) const override;
    void setInt(const QString &key, qint64 value) override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

// In-memory preferences for tests, with the same typing rules.
class MemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<QString> getString(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    void setStringList(const QString &key, const QStringList &value) override;
    std::optional<qint64> getInt(const QString &key) const override;
    void setInt(const QString &key, qint64 value) override;
    void remove(const QString &key) override;

    bool contains(const QString &key) const { return m_values.contains(key); }

private:
    QHash<QString, QVariant> m_values;
};

} // namespace zelvora::platform
