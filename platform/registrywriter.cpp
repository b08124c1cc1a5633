/*
 * Turns registry failures into a RegistryError carrying an HRESULT, and writes REG_SZ strings
 * under HKEY_CURRENT_USER either to the real registry on Windows or into an in-memory list that
 * can be told to fail one chosen write. Both writers build their bytes with stringData, so the
 * data a recording keeps is the same data the registry call would receive.
 */
#include "registrywriter.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zelvora::platform {

// The unsigned cast prints a negative HRESULT as eight hex digits instead of with a minus sign, so
// the message ends like "(HRESULT 0x80070005)".
RegistryError::RegistryError(qint32 hresult, const QString &message)
    : std::runtime_error(QStringLiteral("%1 (HRESULT 0x%2)")
                             .arg(message)
                             .arg(quint32(hresult), 8, 16, QLatin1Char('0'))
                             .toStdString())
    , m_hresult(hresult) {}

qint32 RegistryError::hresultFromWin32(quint32 win32Code) {
    // HRESULT_FROM_WIN32: 0 and values that already look like HRESULTs pass unchanged.
    if (qint32(win32Code) <= 0) {
        return qint32(win32Code);
    }
    // Keeps the low 16 bits, puts 7 in the facility field and sets the top failure bit, so system
    // code 5 becomes 0x80070005.
    return qint32((win32Code & 0x0000FFFF) | (7u << 16) | 0x80000000u);
}

QByteArray RegistryWriter::stringData(const QString &value) {
    QByteArray data;
    data.reserve((value.size() + 1) * 2);
    for (const QChar c : value) {
        // Low byte first, then high byte, which gives UTF-16LE: "ab" becomes the bytes 61 00 62 00
        // 00 00, six in all.
        data.append(char(c.unicode() & 0xFF));
        data.append(char(c.unicode() >> 8));
    }
    data.append('\0');
    data.append('\0');
    return data;
}

#ifdef Q_OS_WIN
void WindowsRegistryWriter::setCurrentUserString(const QString &subKey, const QString &valueName,
                                                 const QString &value) {
    // QString::utf16() is NUL-terminated; the copies live until the end of this call.
    const QString key = subKey;
    const QString name = valueName;
    const QByteArray data = stringData(value);
    const LSTATUS result = RegSetKeyValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()),
                                           reinterpret_cast<LPCWSTR>(name.utf16()), REG_SZ, data.constData(),
                                           DWORD(data.size()));
    if (result != ERROR_SUCCESS) {
        throw RegistryError(hresultFromWin32(quint32(result)),
                            QStringLiteral("RegSetKeyValueW failed for %1\\%2").arg(subKey, valueName));
    }
}
#endif

void RecordingRegistryWriter::setCurrentUserString(const QString &subKey, const QString &valueName,
                                                   const QString &value) {
    // The counter goes up on every call, including the failing one, and the failing write is not
    // recorded. With the default index of -1 no write ever fails.
    if (m_attempts++ == m_failIndex) {
        throw RegistryError(RegistryError::hresultFromWin32(m_failCode),
                            QStringLiteral("RegSetKeyValueW failed for %1\\%2").arg(subKey, valueName));
    }
    m_writes.append({subKey, valueName, value, stringData(value)});
}

} // namespace zelvora::platform
