#pragma once

#include "urlschemeregistration.h"

namespace zelvora::platform {

// Registers a URL scheme for the current Linux desktop user the XDG way: a hidden desktop
// entry in $XDG_DATA_HOME/applications that opens links with the executable, made the
// default handler of x-scheme-handler/<scheme> (through xdg-mime when installed, else by
// editing $XDG_CONFIG_HOME/mimeapps.list).
class XdgUrlSchemeRegistration : public UrlSchemeRegistration {
public:
    // Empty directories mean the user's XDG data and config homes.
    XdgUrlSchemeRegistration(QString scheme, QString executablePath, QString applicationName,
                             QString dataHome = {}, QString configHome = {});

    QCoro::Task<> ensureRegistered() override;

    QString desktopFileName() const;
    QString desktopFilePath() const;
    // The desktop entry's text.
    QString desktopEntry() const;
    // The Exec value: the executable quoted and escaped for a desktop entry, then "%u".
    static QString execLine(const QString &executablePath);
    // mimeapps.list text with the default handler of mimeType set to desktopFile and every
    // other line kept.
    static QString withDefaultHandler(const QString &mimeAppsList, const QString &mimeType,
                                      const QString &desktopFile);

private:
    QCoro::Task<> setDefaultHandler();

    QString m_scheme;
    QString m_executablePath;
    QString m_applicationName;
    QString m_dataHome;
    QString m_configHome;
};

} // namespace zelvora::platform
