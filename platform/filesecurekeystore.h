#pragma once

#include "securekeystore.h"

#include <QHash>
#include <QString>

namespace zelvora::platform {

// Secrets in a private file, for machines without a keyring: one JSON object of key → value in
// a directory only the user may enter (0700), the file readable by the user alone (0600),
// replaced atomically on every change. A missing file is an empty store; a corrupt or
// unreadable one is reported once and read as empty, so the next write starts it afresh.
class FileSecureKeyStore : public SecureKeyStore {
public:
    explicit FileSecureKeyStore(QString filePath);

    QString filePath() const { return m_filePath; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void load();
    void save(const QHash<QString, QString> &values);

    QString m_filePath;
    QHash<QString, QString> m_values;
    bool m_loaded = false;
};

} // namespace zelvora::platform
