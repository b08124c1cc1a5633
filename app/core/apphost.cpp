#include "core/apphost.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace zelvora {

namespace {
AppHost *g_instance = nullptr;
}

AppHost::AppHost(AppServices *services, QObject *parent)
    : QObject(parent)
    , m_services(services) {
    g_instance = this;
    buildTree();
}

AppHost::~AppHost() {
    if (g_instance == this)
        g_instance = nullptr;
}

AppHost *AppHost::instance() {
    return g_instance;
}

AppHost *AppHost::create(QQmlEngine *, QJSEngine *) {
    // The host lives in main; QML must not take ownership of it.
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

void AppHost::buildTree() {
    m_tree = new AppTree(m_services, ++m_generation, this);
    connect(m_tree->phoenixProvider(), &PhoenixProvider::rebirthNeeded, this, &AppHost::rebuild,
            Qt::QueuedConnection);
}

void AppHost::rebuild() {
    AppTree *old = m_tree;
    m_tree = nullptr;
    emit treeChanged(); // the view drops the old root first
    if (old) {
        old->disconnect(this);
        old->deleteLater();
    }
    buildTree();
    emit treeChanged();
}

} // namespace zelvora
