// Runs the tst_*.qml files beside this file with the Zelvora module linked in. The files reach a
// tree's dialog service as `testUi` and post alerts through `testDialogs`.

#include "qmluiservices.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

/// Posts alerts the way providers do and counts the ones answered.
class TestDialogs : public QObject {
    Q_OBJECT
    Q_PROPERTY(int answered MEMBER m_answered NOTIFY answeredChanged)
public:
    explicit TestDialogs(zelvora::QmlUiServices *ui) : m_ui(ui) {}
    Q_INVOKABLE void showMessage(const QString &title, const QString &message) { run(m_ui, this, title, message); }

signals:
    void answeredChanged();

private:
    static QCoro::Task<> run(zelvora::QmlUiServices *ui, QPointer<TestDialogs> self, QString title,
                             QString message) {
        co_await ui->showMessage(title, message);
        if (self) {
            ++self->m_answered;
            emit self->answeredChanged();
        }
    }
    zelvora::QmlUiServices *m_ui;
    int m_answered = 0;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *ui = new zelvora::QmlUiServices(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("testUi"), ui);
        engine->rootContext()->setContextProperty(QStringLiteral("testDialogs"), new TestDialogs(ui));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(views, Setup)
#include "tst_qml_views.moc"
