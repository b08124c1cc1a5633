/*
 * Interprets the free text stored as a group's picture. normalizeGroupPictureMedia trims it and
 * drops blanks and the bundled fallback clip. isVideoUrl decides by extension whether the text
 * names a video, and isLoadable decides which URLs may be fetched at all. The helpers in the
 * anonymous namespace are ASCII-only checks for the percent-decoder and the extension test.
 */
#include "media/mediaurl.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace zelvora {

namespace {

// Value of one hex digit in either case; -1 for anything else, which the decoder takes as a
// malformed escape.
int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool isLowerAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

} // namespace

std::optional<QString> MediaUrl::normalizeGroupPictureMedia(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || isDefaultGroupVideoAssetPath(trimmed))
        return std::nullopt;
    return trimmed;
}

bool MediaUrl::isDefaultGroupVideoAssetPath(const QString &text) {
    return text.trimmed().toLower() == QLatin1String("assets/fort.mp4");
}

bool MediaUrl::isVideoUrl(const std::optional<QString> &text) {
    if (!text)
        return false;
    const QString t = text->trimmed().toLower();
    if (t.isEmpty())
        return false;
    // The lower-cased text is tried as written, then percent-decoded. "clip%2emp4" has no dot and
    // fails the first test; decoded it reads "clip.mp4" and matches.
    return _hasVideoExtension(t) || _hasVideoExtension(_decodeUriComponent(t));
}

bool MediaUrl::_hasVideoExtension(const QString &t) {
    QStringView path(t);
    // The query is cut first, then a "#" is looked for in what remains. "a.mp4#t?x" is cut to
    // "a.mp4#t" and then to "a.mp4".
    if (const qsizetype query = path.indexOf(u'?'); query >= 0)
        path = path.first(query);
    if (const qsizetype fragment = path.indexOf(u'#'); fragment >= 0)
        path = path.first(fragment);
    // The letters and digits after the last dot, reaching the very end.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = path.sliced(dot + 1);
    // Only letters a–z and digits may follow the last dot. "v.mp4/x" gives "mp4/x" and is refused,
    // as is a text ending in a dot.
    if (extension.isEmpty() || !std::all_of(extension.begin(), extension.end(), isLowerAlnum))
        return false;
    static constexpr std::array<QStringView, 5> kVideoExtensions{u"mp4", u"mov", u"m4v", u"webm", u"m3u8"};
    // The comparison is exact and case-sensitive against the five listed extensions.
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) != kVideoExtensions.end();
}

QString MediaUrl::_decodeUriComponent(const QString &t) {
    if (!t.contains(u'%'))
        return t;
    QByteArray bytes;
    bytes.reserve(t.size());
    qsizetype plainStart = 0; // start of the run of characters since the last escape
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t.at(i) != u'%')
            continue;
        // The plain run before the escape is added as UTF-8, so it and the decoded bytes form one
        // byte stream for a single UTF-8 decode at the end.
        bytes += QStringView(t).sliced(plainStart, i - plainStart).toUtf8();
        // An escape cut short by the end of the text, such as "a%4", makes the whole text count as
        // not encoded, and it comes back unchanged.
        if (i + 2 >= t.size())
            return t;
        const int high = hexValue(t.at(i + 1));
        const int low = hexValue(t.at(i + 2));
        if (high < 0 || low < 0)
            return t;
        // Two hex digits give one byte: "%2e" gives 46, a dot. A multi-byte character arrives as
        // several escapes, which the final decode joins.
        bytes += char(high * 16 + low);
        i += 2;
        plainStart = i + 1;
    }
    bytes += QStringView(t).sliced(plainStart).toUtf8();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    // Bytes that are not valid UTF-8, such as a lone "%ff", also give back the original text, not
    // replacement characters.
    return utf8.hasError() ? t : decoded;
}

bool MediaUrl::isLoadable(const QUrl &url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("qrc") && url.host().isEmpty();
}

} // namespace zelvora
