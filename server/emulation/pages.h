#pragma once

#include "http/httptypes.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zelvora::server::emulation::pages {

using Values = QHash<QString, QString>;

// Fills the template `name` (from the bundled pages): "{{key}}" takes the HTML-escaped value,
// "{{{key}}}" takes a value as it is, which is only ever another rendered fragment.
QString fragment(const QString &name, const Values &escaped, const Values &raw = {});

// A whole page around `content` with the page headers (content security policy, no caching,
// no referrer); `head` is more of the page's head, already rendered (link-preview tags).
http::Response page(const QString &title, const QString &content, int status = 200, const QString &head = {});

// A page with a heading, a message and optional buttons (already rendered with `button`).
http::Response message(const QString &title, const QString &heading, const QString &message, int status = 200,
                       const QString &actions = {});

// A button linking to `href`, alone in a row of actions; `autoOpen` makes the page follow the link
// as soon as it loads.
QString button(const QString &label, const QUrl &href, bool secondary = false, bool autoOpen = false);
// A button linking to `href`, for a row of several (`actions`).
QString link(const QString &label, const QUrl &href, bool secondary = false);
// A row of buttons made with `link`.
QString actions(const QString &links);

// The static files of the pages (stylesheet, script, fonts and their licence), named as under
// "/static/".
const QStringList &staticFileNames();
// A static file of the pages, or 404.
http::Response staticFile(const QString &name);

} // namespace zelvora::server::emulation::pages
