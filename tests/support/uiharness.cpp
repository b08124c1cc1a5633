/*
 * Drives the app's real QML window from tests against a running server. UiApp wires AppServices to
 * the server's origin with in-memory stores, a REST identity client pointed at the server's
 * emulated endpoints and in-memory app links, then loads Main.qml and shows the window. Lookups go
 * by objectName and count only shown items, meaning items whose every ancestor is visible with
 * opacity above zero. The wait helpers poll those lookups every 20 ms until a deadline, and click
 * scrolls its target into view and waits for it to settle before pressing. The free functions
 * build dialog, snapshot and stage checks on these calls.
 */
#include "uiharness.h"

#include "applinks.h"
#include "clock.h"
#include "inspector/groupinspectorscreen.h"
#include "preferencesstore.h"
#include "restfirebaseauth.h"
#include "securekeystore.h"

#include <QDeadlineTimer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

namespace zelvora::test {

namespace {

// Defined at namespace scope, so it outlives every UiApp that passes it to the auth client.
const platform::SystemClock kClock;

bool shown(const QQuickItem *item) {
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        // An item counts as hidden when it or any ancestor is invisible or fully transparent.
        if (!at->isVisible() || at->opacity() <= 0.0)
            return false;
    }
    return true;
}

/// The first shown item under `root` (itself included) for which `matches` holds.
template <typename Predicate> QQuickItem *findShown(QQuickItem *root, const Predicate &matches) {
    // A depth-first search in child order. A hidden item prunes its whole subtree, since none of
    // its descendants can be shown.
    if (!root || !shown(root))
        return nullptr;
    if (matches(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findShown(child, matches))
            return found;
    }
    return nullptr;
}

template <typename Condition> bool waitUntil(Condition condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so a condition that already holds succeeds
    // even with a timeout of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

UiApp::UiApp(const QUrl &origin, UiStores stores) {
    // Any warning from the app's own QML (a binding loop, a TypeError, a value that cannot be
    // assigned) fails the test that runs the window.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/qt/qml/Zelvora/")));
    AppSettings settings;
    settings.serverUrl = origin.toString() + u'/';
    settings.webOrigin = origin.toString();
    settings.inviteDomain = QStringLiteral("zelvora.test");
    // The server's own place search and map tiles; a walked route instead of the device position
    // when the test sets one.
    settings.placeSearchUrl = settings.mapTilesUrl = origin.toString();
    settings.placeSearchToken = QStringLiteral("local");
    settings.mapAttribution = QStringLiteral("Made with Natural Earth");
    settings.simulatedRoute = qEnvironmentVariable("ZELVORA_SIMULATED_ROUTE");
    // A caller's store is used when given; otherwise each window starts from empty in-memory
    // stores.
    if (!stores.secure)
        stores.secure = std::make_unique<platform::MemorySecureKeyStore>();
    if (!stores.preferences)
        stores.preferences = std::make_unique<platform::MemoryPreferencesStore>();
    m_services = std::make_unique<AppServices>(settings, std::move(stores.secure),
                                               std::move(stores.preferences), std::move(stores.opener));
    platform::FirebaseAuthConfig config;
    config.apiKey = QStringLiteral("test");
    config.identityToolkitUrl = QUrl(origin.toString() + QStringLiteral("/identitytoolkit.googleapis.com"));
    config.secureTokenUrl = QUrl(origin.toString() + QStringLiteral("/securetoken.googleapis.com"));
    // The auth client needs the secure store that AppServices now owns, so it can be made only
    // after m_services. authPtr stays valid after the move, because m_services then owns the
    // object.
    auto auth = std::make_unique<platform::RestFirebaseAuth>(config, *m_services->secureStore(), kClock);
    auto *authPtr = auth.get();
    m_services->setFirebaseAuth(std::move(auth));
    auto links = std::make_unique<platform::MemoryAppLinks>();
    m_links = links.get();
    m_services->setAppLinks(std::move(links));
    // restore() runs only after the auth client and the app links are both installed in the
    // services.
    authPtr->restore();

    m_host = std::make_unique<AppHost>(m_services.get());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Zelvora/Main.qml")));
    // When Main.qml fails to load, m_window stays null, and item(), showsText() and the waits then
    // find nothing.
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (m_window) {
        m_window->show();
        m_window->requestActivate();
        // A window that is not exposed is only warned about; the test goes on.
        if (!QTest::qWaitForWindowExposed(m_window))
            qWarning("the window was not exposed");
    }
}

UiApp::~UiApp() {
    // The window and its QML go first: they hold the tree's objects.
    m_engine.reset();
    // The host is reset before the services, whose pointer it was given.
    m_host.reset();
    m_services.reset();
}

QQuickItem *UiApp::item(const QString &objectName) const {
    // Returns the first match in tree order, so a hidden item with the same name is ignored in
    // favour of a shown one.
    return m_window ? findShown(m_window->contentItem(),
                                [&](QQuickItem *at) { return at->objectName() == objectName; })
                    : nullptr;
}

QQuickItem *UiApp::waitForItem(const QString &objectName, int timeoutMs) const {
    QQuickItem *found = nullptr;
    // found is set inside the condition and stays null on timeout.
    waitUntil([&] { return (found = item(objectName)) != nullptr; }, timeoutMs);
    return found;
}

bool UiApp::showsText(const QString &text) const {
    // True when any shown item has a "text" property exactly equal to text.
    return m_window && findShown(m_window->contentItem(), [&](QQuickItem *at) {
               const QVariant value = at->property("text");
               return value.isValid() && value.toString() == text;
           });
}

bool UiApp::waitUntilGone(const QString &objectName, int timeoutMs) const {
    return waitUntil([&] { return item(objectName) == nullptr; }, timeoutMs);
}

bool UiApp::click(const QString &objectName, int timeoutMs) {
    QQuickItem *target = waitForItem(objectName, timeoutMs);
    if (!target)
        return false;
    // Layouts place their items when the next frame is prepared: aim once the target has kept
    // its place over a frame.
    // An ancestor that clips (a list box growing into view) hides the centre until it has grown
    // over it: a click there would reach whatever lies beneath.
    const auto centreOf = [](QQuickItem *item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    };
    const auto clippedAt = [](QQuickItem *item, QPointF scenePoint) {
        for (QQuickItem *at = item->parentItem(); at; at = at->parentItem())
            if (at->clip() && !at->contains(at->mapFromScene(scenePoint)))
                return true;
        return false;
    };
    activate();
    scrollIntoView(target);
    QPointF centre = centreOf(target);
    // Waits up to 60 frames for the centre to hold still and be unclipped. If it never settles,
    // the last measured centre is used.
    for (int frame = 0; frame < 60; ++frame) {
        waitForFrame();
        // The item is looked up again each frame, because the QML may have replaced or hidden it.
        target = item(objectName);
        if (!target)
            return false;
        const QPointF now = centreOf(target);
        if (now == centre && !clippedAt(target, now))
            break;
        centre = now;
    }
    // The centre is in window coordinates, so a point outside the window rectangle cannot be
    // clicked.
    if (!QRectF(QPointF(0, 0), m_window->size()).contains(centre)) {
        qWarning() << "clicking" << objectName << "outside the window at" << centre;
        return false;
    }
    QTest::mouseMove(m_window, centre.toPoint());
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    // The release follows 30 ms after the press, as a real click would.
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint(), 30);
    return true;
}

void UiApp::scrollIntoView(QQuickItem *target) {
    // Like a person scrolling: the nearest scrolling ancestor moves until the item sits in the
    // upper part of the window.
    for (QQuickItem *at = target->parentItem(); at; at = at->parentItem()) {
        // Only the nearest Flickable ancestor is scrolled, by one step; outer scrolling views are
        // left as they are.
        if (!at->inherits("QQuickFlickable"))
            continue;
        const QRectF inWindow = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        const QRectF view = at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
        if (inWindow.top() >= view.top() && inWindow.bottom() <= view.bottom())
            return;
        const qreal contentY = at->property("contentY").toReal();
        const qreal maxY = std::max(0.0, at->property("contentHeight").toReal() - at->height());
        // For example, contentY 100, item top 900, view top 0 and view height 600 give 100 + 900 -
        // 0 - 200 = 800, then clamped to between 0 and maxY.
        const qreal wanted = contentY + inWindow.top() - view.top() - view.height() / 3;
        at->setProperty("contentY", std::clamp(wanted, 0.0, maxY));
        waitForFrame();
        return;
    }
}

bool UiApp::waitForFrame() {
    // The spy exists before update() is called, so a swap that follows at once is not missed;
    // false when no frame comes within one second.
    QSignalSpy swapped(m_window, &QQuickWindow::frameSwapped);
    m_window->update();
    return swapped.wait(1000);
}

void UiApp::activate() {
    // With two windows open, input goes to the one the person is using.
    if (m_window && !m_window->isActive()) {
        m_window->requestActivate();
        if (!QTest::qWaitForWindowActive(m_window))
            qWarning("the window did not become active");
    }
}

void UiApp::type(const QString &text) {
    activate();
    // Each character goes as its own key click to the active window.
    for (const QChar c : text)
        QTest::keyClick(m_window, c.toLatin1());
}

void UiApp::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    activate();
    QTest::keyClick(m_window, key, modifiers);
}

bool UiApp::waitForGroupsScreen(int timeoutMs) {
    return waitUntil(
        [&] {
            AppTree *t = tree();
            // The groups screen counts as ready once the tree's app manager is ready, the
            // create-group cell is shown and the splash screen is gone.
            return t && t->appManager()->ready() && item(QStringLiteral("createGroupCell")) &&
                   !item(QStringLiteral("splashScreen"));
        },
        timeoutMs);
}

bool UiApp::waitForDialog(const QString &title, int timeoutMs) {
    return waitUntil(
        [&] {
            QQuickItem *dialogTitle = item(QStringLiteral("alertTitle"));
            // The dialog counts as shown only once its title matches and its first button is shown
            // too.
            return dialogTitle && dialogTitle->property("text").toString() == title &&
                   item(QStringLiteral("alertButton0"));
        },
        timeoutMs);
}

QString textOf(QQuickItem *item) {
    return item ? item->property("text").toString() : QString();
}

QVariant propertyOf(UiApp &app, const char *objectName, const char *property) {
    QQuickItem *item = app.item(QString::fromLatin1(objectName));
    return item ? item->property(property) : QVariant();
}

bool acknowledge(UiApp &app, const QString &title) {
    // Each step runs only if the one before it succeeded, so a missing dialog leaves nothing
    // clicked.
    return app.waitForDialog(title) && app.click(QStringLiteral("alertButton0")) &&
           app.waitUntilGone(QStringLiteral("alertTitle"));
}

void snapshot(UiApp &app, const QString &name, int settleMs) {
    const QString folder = qEnvironmentVariable("ZELVORA_UI_SCREENSHOTS");
    // Without ZELVORA_UI_SCREENSHOTS, no frame is awaited and the test loses no time.
    if (folder.isEmpty())
        return;
    app.waitForFrame();
    QTest::qWait(settleMs);
    // Written as <folder>/<name>.png after a fresh frame and settleMs of settling.
    app.window()->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

GroupInspectorScreenState *inspectorOf(UiApp &app) {
    return stateAround<GroupInspectorScreenState>(app, QStringLiteral("stageName"));
}

bool showsStage(UiApp &app, const QString &name, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Polls every 20 ms. On timeout, the warning shows the stage last seen beside the one
    // expected.
    while (!deadline.hasExpired()) {
        if (textOf(app.item(QStringLiteral("stageName"))) == name)
            return true;
        QTest::qWait(20);
    }
    qWarning() << "stage shown:" << textOf(app.item(QStringLiteral("stageName"))) << "expected:" << name;
    return false;
}

} // namespace zelvora::test
