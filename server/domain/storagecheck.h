#pragma once
// Checks that an address names an object of this server's storage in the expected folder,
// uploaded by the caller.

#include "domain/context.h"
#include "domain/rules.h"

namespace zelvora::server {

/// The stored object behind `url`; refuses with `what` when the address is not acceptable.
inline std::optional<StoredObject> checkStorageUrl(const ServiceContext &ctx, const QString &url,
                                                   const QString &folder, const QString &callerUid,
                                                   const QString &what) {
    if (url.isEmpty() || rules::characterCount(url) > rules::kMaxUrlLength)
        rules::refuse(QStringLiteral("%1 is not a valid address.").arg(what));
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        rules::refuse(QStringLiteral("%1 is not a valid address.").arg(what));
    if (!ctx.hooks.resolveDownloadUrl)
        return std::nullopt; // no storage service next to this server: the address is taken as it is
    const auto object = ctx.hooks.resolveDownloadUrl(parsed);
    if (!object || !object->name.startsWith(folder) || object->ownerUid != callerUid)
        rules::refuse(QStringLiteral("%1 must be a file you uploaded to this server.").arg(what));
    return object;
}

} // namespace zelvora::server
