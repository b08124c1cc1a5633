/*
 * Checks that the in-memory cloud storage and the scripted location service act like real services
 * where callers depend on them: download addresses map back to paths, injected failures hit a
 * single call, dropped subscriptions stop receiving positions, and scripted permission and reading
 * errors are returned.
 */
#include "awaittask.h"
#include "platform/memorycloudstorage.h"
#include "platform/scriptedlocationservice.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

using namespace zelvora::platform;

// The doubles other areas test against must behave like the real services where it counts.
class TestTestDoubles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memoryStorageRoundTripsAddressesAndFailsOnce() {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("bytes");
        file.flush();

        MemoryCloudStorage storage;
        const QString path = QStringLiteral("uploads/a b&c=d%2F.png");
        // The path includes a space, '&', '=' and an already-encoded "%2F", all of which must
        // survive the trip through a URL.
        awaitTask(storage.putFile(path, file.fileName(), "image/png"));
        const QUrl address = awaitTask(storage.downloadUrl(path));
        // The address is first turned into a string and parsed again, so pathFor must work on a
        // URL rebuilt from text, not only on the original object.
        QCOMPARE(MemoryCloudStorage::pathFor(QUrl(address.toString())), std::optional<QString>(path));

        // failNext arms a failure for exactly one later call, as the successful delete right after
        // it shows.
        storage.failNext(CloudStorageException("unauthorized", "no"));
        QCOMPARE(taskFailure<CloudStorageException>(storage.deleteByDownloadUrl(address))->code(),
                 QStringLiteral("unauthorized"));
        awaitTask(storage.deleteByDownloadUrl(address)); // only the next call failed
        QVERIFY(storage.objects().isEmpty());
        // Deleting an object that is already gone fails with the code "object-not-found".
        QCOMPARE(taskFailure<CloudStorageException>(storage.deleteByDownloadUrl(address))->code(),
                 QStringLiteral("object-not-found"));
    }

    void scriptedLocationReachesOnlyLiveSubscriptions() {
        ScriptedLocationService location;
        auto kept = location.subscribe(LocationAccuracy::High, 20);
        auto dropped = location.subscribe(LocationAccuracy::High, 20);
        QSignalSpy positions(kept.get(), &PositionSubscription::positionChanged);
        // Releasing the pointer ends that subscription, so only the kept one counts as active and
        // receives the pushed position.
        dropped.reset();
        QCOMPARE(location.activeSubscriptions(), 1);
        location.pushPosition({50.0, 14.0});
        QCOMPARE(positions.count(), 1);

        location.permission = LocationPermission::Denied;
        location.permissionAfterRequest = LocationPermission::DeniedForever;
        // requestPermission answers with permissionAfterRequest, not with the current permission.
        QCOMPARE(awaitTask(location.requestPermission()), LocationPermission::DeniedForever);
        location.nextReadingError = LocationError("timeout", "slow");
        // The scripted nextReadingError makes currentPosition fail with that error's code.
        QCOMPARE(taskFailure<LocationError>(location.currentPosition(LocationAccuracy::Best))->code(),
                 QStringLiteral("timeout"));
    }
};

QTEST_GUILESS_MAIN(TestTestDoubles)
#include "tst_testdoubles.moc"
