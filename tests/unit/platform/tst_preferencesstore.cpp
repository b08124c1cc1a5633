/*
 * Checks both PreferencesStore implementations, the INI-backed SettingsPreferencesStore and
 * MemoryPreferencesStore, through one data-driven test chosen by kind. It then checks that values
 * written by one SettingsPreferencesStore are read back by a new one on the same file. Every INI
 * store here uses one file in a temporary directory, which init deletes so each test starts empty.
 */
#include "platform/preferencesstore.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace zelvora::platform;

// Both stores must keep each value's type: what was written as text is never read back as
// a number or list (and the other way round), including texts that look like them.
class TestPreferencesStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Any kind other than "settings" yields the in-memory store.
    std::unique_ptr<PreferencesStore> make(const QString &kind) {
        if (kind == QLatin1String("settings")) {
            return std::make_unique<SettingsPreferencesStore>(m_dir.filePath(QStringLiteral("prefs.ini")));
        }
        return std::make_unique<MemoryPreferencesStore>();
    }

private Q_SLOTS:
    void init() { QFile::remove(m_dir.filePath(QStringLiteral("prefs.ini"))); }

    void typesAreKept_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("settings") << QStringLiteral("settings");
        QTest::newRow("memory") << QStringLiteral("memory");
    }

    void typesAreKept() {
        QFETCH(QString, kind);
        auto store = make(kind);

        // Texts that INI files or QVariant conversions like to reinterpret.
        const QStringList tricky = {QStringLiteral("42"),         QStringLiteral("a, b"),
                                    QStringLiteral("@Invalid()"), QStringLiteral("true"),
                                    QStringLiteral(""),           QStringLiteral("ž/\\;=\n#x")};
        // The same key is reused for every value, so each write must replace the previous value's
        // type as well as its content.
        for (const QString &text : tricky) {
            store->setString(QStringLiteral("k"), text);
            QCOMPARE(store->getString(QStringLiteral("k")), std::optional<QString>(text));
            QCOMPARE(store->getInt(QStringLiteral("k")), std::nullopt);
            QCOMPARE(store->getStringList(QStringLiteral("k")), std::nullopt);
        }

        // This is -(2^53 + 1), which a double cannot hold exactly, so a round trip through
        // floating point would come back off by one.
        store->setInt(QStringLiteral("k"), -9007199254740993LL);
        QCOMPARE(store->getInt(QStringLiteral("k")), std::optional<qint64>(-9007199254740993LL));
        QCOMPARE(store->getString(QStringLiteral("k")), std::nullopt);

        const QList<QStringList> lists = {
            {}, {QStringLiteral("one")}, {QStringLiteral("a, b"), QString(), QStringLiteral("{\"key\":1}")}};
        for (const QStringList &list : lists) {
            store->setStringList(QStringLiteral("k"), list);
            QCOMPARE(store->getStringList(QStringLiteral("k")), std::optional<QStringList>(list));
            QCOMPARE(store->getString(QStringLiteral("k")), std::nullopt);
            QCOMPARE(store->getInt(QStringLiteral("k")), std::nullopt);
        }

        // After removal every getter reports absent, the same as for a key never written.
        store->remove(QStringLiteral("k"));
        QCOMPARE(store->getStringList(QStringLiteral("k")), std::nullopt);
        QCOMPARE(store->getString(QStringLiteral("missing")), std::nullopt);
        store->remove(QStringLiteral("missing")); // no-op
    }

    void settingsSurviveReopening() {
        const QString path = m_dir.filePath(QStringLiteral("prefs.ini"));
        {
            // The inner scope destroys this store before the file is reopened, so the values must
            // already be in the file by then.
            SettingsPreferencesStore store(path);
            store.setString(QStringLiteral("zelvora_pending_email_link"), QStringLiteral("a@b.c"));
            store.setInt(QStringLiteral("lastInGroupId"), 17);
            store.setStringList(QStringLiteral("zelvora_consumed_email_links"),
                                {QStringLiteral("oobCode:x")});
        }
        SettingsPreferencesStore reopened(path);
        QCOMPARE(reopened.getString(QStringLiteral("zelvora_pending_email_link")), QStringLiteral("a@b.c"));
        QCOMPARE(reopened.getInt(QStringLiteral("lastInGroupId")), 17);
        QCOMPARE(reopened.getStringList(QStringLiteral("zelvora_consumed_email_links")),
                 QStringList{QStringLiteral("oobCode:x")});
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferencesstore.moc"
