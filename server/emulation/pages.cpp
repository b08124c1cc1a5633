/*
 * Renders HTML pages from templates in the Qt resource tree and serves a fixed list of static
 * assets. fragment fills {{key}} placeholders HTML-escaped and {{{key}}} placeholders raw. page
 * wraps content in the layout template and adds security headers. message, button, link and
 * actions build their markup through fragment and page.
 */
#include "emulation/pages.h"

#include <QFile>
#include <QRegularExpression>

namespace zelvora::server::emulation::pages {

namespace {

// A missing template yields empty text, so fragment then returns an empty string.
QString readTemplate(const QString &name) {
    QFile file(QStringLiteral(":/zelvora/server/pages/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void addSecurityHeaders(http::Response &response) {
    // Allows only same-origin scripts, styles, fonts and images, plus data: images. Forms may post
    // only to this origin or the zelvora: scheme, and the page may not be framed.
    response.withHeader(
        "Content-Security-Policy",
        "default-src 'none'; style-src 'self'; script-src 'self'; img-src 'self' data:; font-src 'self'; "
        "form-action 'self' zelvora:; base-uri 'none'; frame-ancestors 'none'");
    response.withHeader("X-Content-Type-Options", "nosniff");
    response.withHeader("Referrer-Policy", "no-referrer");
    response.withHeader("Cache-Control", "no-store");
}

} // namespace

QString fragment(const QString &name, const Values &escaped, const Values &raw) {
    // Group 1 is the optional third opening brace that selects raw output, and group 2 is the
    // letters-only key. Because one closing brace is optional, "{{{key}}" also matches as raw.
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{(\\{?)([a-zA-Z]+)\\}?\\}\\}"));
    const QString source = readTemplate(name);
    QString out;
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(source).mid(last, match.capturedStart() - last);
        const QString key = match.captured(2);
        // Unknown keys become empty text. Raw values go in unescaped, so they must already be
        // HTML.
        out += match.captured(1).isEmpty() ? escaped.value(key).toHtmlEscaped() : raw.value(key);
        last = match.capturedEnd();
    }
    out += QStringView(source).mid(last);
    return out;
}

// Only the title is escaped; content and head go into the layout as given.
http::Response page(const QString &title, const QString &content, int status, const QString &head) {
    http::Response response = http::Response::html(
        fragment(QStringLiteral("layout.html"), {{"title", title}}, {{"content", content}, {"head", head}})
            .toUtf8(),
        status);
    addSecurityHeaders(response);
    return response;
}

http::Response message(const QString &title, const QString &heading, const QString &text, int status,
                       const QString &buttons) {
    return page(title,
                fragment(QStringLiteral("message.html"), {{"heading", heading}, {"message", text}},
                         {{"actions", buttons}}),
                status);
}

namespace {

QString anchor(const QString &label, const QUrl &href, bool secondary, bool autoOpen) {
    // The href is fully percent-encoded and then HTML-escaped as an escaped value. autoOpen adds a
    // data-auto-open attribute as raw text.
    return fragment(QStringLiteral("action.html"),
                    {{"label", label},
                     {"href", href.toString(QUrl::FullyEncoded)},
                     {"style", secondary ? QStringLiteral(" secondary") : QString()}},
                    {{"autoOpen", autoOpen ? QStringLiteral(" data-auto-open") : QString()}});
}

} // namespace

QString button(const QString &label, const QUrl &href, bool secondary, bool autoOpen) {
    // Wraps a single anchor in its own actions paragraph. link returns the bare anchor so several
    // can be joined in one actions call.
    return actions(anchor(label, href, secondary, autoOpen));
}

QString link(const QString &label, const QUrl &href, bool secondary) {
    return anchor(label, href, secondary, false);
}

QString actions(const QString &links) {
    return QStringLiteral("<p class=\"actions\">") + links + QStringLiteral("</p>\n");
}

const QStringList &staticFileNames() {
    static const QStringList names{QStringLiteral("pages.css"), QStringLiteral("pages.js"),
                                   QStringLiteral("fonts/SpaceGrotesk_400Regular.ttf"),
                                   QStringLiteral("fonts/SpaceGrotesk_700Bold.ttf"),
                                   QStringLiteral("fonts/SpaceGrotesk-OFL.txt")};
    return names;
}

http::Response staticFile(const QString &name) {
    static const QHash<QString, QByteArray> types{{QStringLiteral("css"), "text/css; charset=utf-8"},
                                                  {QStringLiteral("js"), "text/javascript; charset=utf-8"},
                                                  {QStringLiteral("ttf"), "font/ttf"},
                                                  {QStringLiteral("txt"), "text/plain; charset=utf-8"}};
    QFile file(QStringLiteral(":/zelvora/server/pages/") + name);
    // Only names on the fixed list are served, so any other resource, templates included, gets a
    // 404.
    if (!staticFileNames().contains(name) || !file.open(QIODevice::ReadOnly))
        return http::Response::text("Not found.\n", 404);
    http::Response response;
    // The type comes from the last extension. Every listed name ends in one of these four.
    response.contentType = types.value(name.section(u'.', -1));
    response.body = file.readAll();
    response.withHeader("X-Content-Type-Options", "nosniff");
    // Assets may be cached for an hour, unlike pages, which are sent with no-store.
    response.withHeader("Cache-Control", "public, max-age=3600");
    return response;
}

} // namespace zelvora::server::emulation::pages
