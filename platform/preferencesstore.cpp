/*
 * Two PreferencesStore backends: an INI file through QSettings and a QVariant hash. Both keep one
 * value per key together with its type, so a getter of another type gets nullopt. The file store
 * does this with a group per type, each setter first clearing the key from all groups; the memory
 * store checks the QVariant's type id, and insert replaces the old value.
 */
#include "preferencesstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace zelvora::platform {

namespace {

// QSettings' INI format loses types (an integer comes back as text, a one-element list as a
// string), so each type lives in its own group and lists are stored as JSON arrays.
const QString StringGroup = QStringLiteral("string/");
const QString ListGroup = QStringLiteral("stringList/");
const QString IntGroup = QStringLiteral("int/");

// Compact JSON keeps the whole list in one INI value, e.g. the list a, b becomes ["a","b"].
QString encodeList(const QStringList &list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Fails as a whole: text that is not a JSON array, or an array with any non-string element such as
// [1], gives nullopt rather than a partial list.
std::optional<QStringList> decodeList(const QString &text) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return std::nullopt;
    }
    QStringList list;
    for (const auto &value : doc.array()) {
        if (!value.isString()) {
            return std::nullopt;
        }
        list.append(value.toString());
    }
    return list;
}

} // namespace

SettingsPreferencesStore::SettingsPreferencesStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

SettingsPreferencesStore::~SettingsPreferencesStore() = default;

QString SettingsPreferencesStore::filePath() const {
    return m_settings->fileName();
}

void SettingsPreferencesStore::sync() {
    m_settings->sync();
}

std::optional<QString> SettingsPreferencesStore::getString(const QString &key) const {
    const QVariant value = m_settings->value(StringGroup + key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

void SettingsPreferencesStore::setString(const QString &key, const QString &value) {
    // Clearing all three groups first leaves the key in one group only, so after setString a
    // getInt on the same key returns nullopt.
    remove(key);
    m_settings->setValue(StringGroup + key, value);
}

std::optional<QStringList> SettingsPreferencesStore::getStringList(const QString &key) const {
    const QVariant value = m_settings->value(ListGroup + key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return decodeList(value.toString());
}

void SettingsPreferencesStore::setStringList(const QString &key, const QStringList &value) {
    remove(key);
    m_settings->setValue(ListGroup + key, encodeList(value));
}

std::optional<qint64> SettingsPreferencesStore::getInt(const QString &key) const {
    const QVariant value = m_settings->value(IntGroup + key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    // Ints are stored as text, so the parse decides: "42" gives 42, while "42x" or an empty value
    // gives nullopt.
    const qint64 number = value.toString().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

void SettingsPreferencesStore::setInt(const QString &key, qint64 value) {
    remove(key);
    m_settings->setValue(IntGroup + key, QString::number(value));
}

// Every setter calls this first; removing a key that a group does not hold changes nothing.
void SettingsPreferencesStore::remove(const QString &key) {
    m_settings->remove(StringGroup + key);
    m_settings->remove(ListGroup + key);
    m_settings->remove(IntGroup + key);
}

std::optional<QString> MemoryPreferencesStore::getString(const QString &key) const {
    const QVariant value = m_values.value(key);
    // A missing key yields an invalid QVariant whose type id is not QString, so it also ends as
    // nullopt.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

void MemoryPreferencesStore::setString(const QString &key, const QString &value) {
    m_values.insert(key, value);
}

std::optional<QStringList> MemoryPreferencesStore::getStringList(const QString &key) const {
    const QVariant value = m_values.value(key);
    if (value.typeId() != QMetaType::QStringList) {
        return std::nullopt;
    }
    return value.toStringList();
}

void MemoryPreferencesStore::setStringList(const QString &key, const QStringList &value) {
    m_values.insert(key, value);
}

std::optional<qint64> MemoryPreferencesStore::getInt(const QString &key) const {
    const QVariant value = m_values.value(key);
    if (value.typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    return value.toLongLong();
}

void MemoryPreferencesStore::setInt(const QString &key, qint64 value) {
    // fromValue on a qint64 stores a LongLong, the type id getInt checks for.
    m_values.insert(key, QVariant::fromValue(value));
}

void MemoryPreferencesStore::remove(const QString &key) {
    m_values.remove(key);
}

} // namespace zelvora::platform
