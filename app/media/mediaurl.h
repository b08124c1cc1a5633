#pragma once
// What a group's media text means: absent, the app's own fallback clip, a video or an image.

#include <QString>
#include <QUrl>

#include <optional>

namespace zelvora {

/// Rules for the media text of a group's `picture` (static helpers only).
class MediaUrl {
public:
    MediaUrl() = delete;

    /// The trimmed text; none when it is absent, blank, or names the app's fallback clip.
    static std::optional<QString> normalizeGroupPictureMedia(const std::optional<QString> &text);
    /// The trimmed, lower-cased text is "assets/fort.mp4".
    static bool isDefaultGroupVideoAssetPath(const QString &text);
    /// The text's path ends in a video extension (mp4, mov, m4v, webm, m3u8), ignoring case, the
    /// query and the fragment, also when the dot is percent-encoded. False for absent or blank text.
    static bool isVideoUrl(const std::optional<QString> &text);

    /// Whether media at `url` may be loaded: http and https addresses with a host, and the app's
    /// own bundled resources (qrc). Anything else a member could set — local or network files,
    /// other schemes — is refused.
    static bool isLoadable(const QUrl &url);

private:
    /// `t` cut at its first "?" and then its first "#" ends in "." + a known video extension.
    static bool _hasVideoExtension(const QString &t);
    /// Percent-decodes `t` as UTF-8; `t` unchanged when it is not validly encoded.
    static QString _decodeUriComponent(const QString &t);
};

} // namespace zelvora
