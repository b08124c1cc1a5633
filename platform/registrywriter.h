#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

namespace zelvora::platform {

// A failed registry write, carrying HRESULT_FROM_WIN32 of the system's result code.
class RegistryError : public std::runtime_error {
public:
    RegistryError(qint32 hresult, const QString &message);
    qint32 hresult() const { return m_hresult; }

    static qint32 hresultFromWin32(quint32 win32Code);

private:
    qint32 m_hresult;
};

// Writes string values under HKEY_CURRENT_USER, creating keys as needed.
class RegistryWriter {
public:
    virtual ~RegistryWriter() = default;
    // An empty valueName is the key's default value. Throws RegistryError.
    virtual void setCurrentUserString(const QString &subKey, const QString &valueName,
                                      const QString &value) = 0;

    // The REG_SZ data written for a value: UTF-16LE with its terminating NUL, so its size
    // is (code units + 1) * 2 bytes.
    static QByteArray stringData(const QString &value);
};

#ifdef Q_OS_WIN
// The real registry (RegSetKeyValueW).
class WindowsRegistryWriter : public RegistryWriter {
public:
    void setCurrentUserString(const QString &subKey, const QString &valueName, const QString &value) override;
};
#endif

// Records writes instead of making them; can be told to fail one of them.
class RecordingRegistryWriter : public RegistryWriter {
public:
    struct Write {
        QString subKey;
        QString valueName;
        QString value;
        QByteArray data;
        bool operator==(const Write &) const = default;
    };

    void setCurrentUserString(const QString &subKey, const QString &valueName, const QString &value) override;

    // The write with this zero-based index (counted over the writer's life) fails with the
    // given system code.
    void failWrite(int index, quint32 win32Code) {
        m_failIndex = index;
        m_failCode = win32Code;
    }
    const QList<Write> &writes() const { return m_writes; }

private:
    QList<Write> m_writes;
    int m_attempts = 0;
    int m_failIndex = -1;
    quint32 m_failCode = 0;
};

} // namespace zelvora::platform
