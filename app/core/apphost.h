#pragma once
// The restart wrapper at the top of the UI: holds the current tree and replaces it with a fresh
// one when the tree's PhoenixProvider asks for a rebirth.

#include "core/apptree.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zelvora {

class AppHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zelvora::AppTree *tree READ tree NOTIFY treeChanged)
public:
    explicit AppHost(AppServices *services, QObject *parent = nullptr);
    ~AppHost() override;

    /// The host made by main; QML reaches it as the singleton AppHost.
    static AppHost *instance();
    static AppHost *create(QQmlEngine *, QJSEngine *);

    AppTree *tree() const { return m_tree; }
    /// Discards the current tree (QML root and every shared object) and builds a new one.
    void rebuild();

signals:
    void treeChanged();

private:
    void buildTree();

    AppServices *m_services;
    AppTree *m_tree = nullptr;
    int m_generation = 0;
};

} // namespace zelvora
