/*
 * Validates storage object names, returning a reason text, and bucket names, returning a yes or
 * no.
 */
#include "emulation/objectname.h"

#include <QRegularExpression>

namespace zelvora::server::emulation {

QString objectNameProblem(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("the object name is empty");
    // The 1024 limit counts UTF-8 bytes, so 512 two-byte characters already reach it.
    if (name.toUtf8().size() > 1024)
        return QStringLiteral("the object name is longer than 1024 bytes");
    // A literal replacement character is also refused, since it stands where input bytes failed to
    // decode.
    if (!QStringView(name).isValidUtf16() || name.contains(QChar::ReplacementCharacter))
        return QStringLiteral("the object name is not valid UTF-8");
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Covers the C0 controls below space and the range from DEL through the C1 controls.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return QStringLiteral("the object name contains a control character");
        if (u == u'\\')
            return QStringLiteral("the object name contains a backslash");
    }
    if (name.startsWith(u'/'))
        return QStringLiteral("the object name is an absolute path");
    // A trailing slash gives an empty last segment, so "a/" is refused just like "a//b".
    for (QStringView segment : QStringView(name).split(u'/')) {
        if (segment.isEmpty())
            return QStringLiteral("the object name has an empty path segment");
        if (segment == u"." || segment == u"..")
            return QStringLiteral("the object name has a \".\" or \"..\" segment");
    }
    return {};
}

bool isValidBucketName(const QString &bucket) {
    // The middle run of 1 to 220 characters plus the two end characters gives 3 to 222 in total.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._-]{1,220}[a-z0-9]$"));
    return pattern.match(bucket).hasMatch() && !bucket.contains(QLatin1String(".."));
}

} // namespace zelvora::server::emulation
