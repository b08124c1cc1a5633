#pragma once
// The links with which members invite others into a group: built as web links on the site's
// domain, recognised in their web and app-scheme forms.

#include <QString>
#include <QUrl>

#include <optional>

namespace zelvora {

/// What an invite link carries: the group's join code.
struct InviteLinkData {
    qint64 code = 0;
    bool operator==(const InviteLinkData &) const = default;
};

/// Builds and recognises invite links. Stateless apart from its one setting, the web domain of
/// the links (its "www." variant is accepted as well).
class InviteLinks {
public:
    /// `webDomain` is a host name such as "example.org"; a leading "www." is ignored.
    explicit InviteLinks(const QString &webDomain = {});

    /// The domain without "www.", lower-cased.
    QString webDomain() const { return m_webDomain; }

    /// "https://<domain>/invite?code=<code>".
    QString build(qint64 code) const;
    /// The code of a web invite link on the domain (http or https) or of a "zelvora" link with
    /// the host "invite", "join" or none; none for anything else.
    std::optional<InviteLinkData> parse(const QUrl &link) const;
    /// What the inspector's share action shares.
    QString shareText(qint64 code) const;

    /// An integer with an optional sign, in decimal or, after "0x", in hexadecimal.
    static std::optional<qint64> parseCode(const QString &text);

private:
    bool _isInviteHost(const QUrl &link) const;
    static bool _isInviteAppUri(const QUrl &link);
    static std::optional<qint64> _extractInviteCode(const QUrl &link);

    QString m_webDomain;
};

} // namespace zelvora
