/*
 * Implements LocationService on a Qt position source that is created on first use and shared by
 * all requests. A one-shot reading attaches a PositionReading to the source, asks for one update
 * and waits for the reading's done signal; a stream is a FilteredSubscription on the same source,
 * and a subscriber count starts updates with the first stream and stops them when the last one is
 * destroyed. An access error seen on the source is remembered and answers later permission checks.
 */
#include "qtlocationservice.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QGeoPositionInfoSource>
#include <QUrl>

namespace zelvora::platform {

// what() reads as "[code] message", e.g. "[timeout] No position arrived in time.".
LocationError::LocationError(QString code, const QString &message)
    : std::runtime_error(QStringLiteral("[%1] %2").arg(code, message).toStdString())
    , m_code(std::move(code)) {}

namespace {

GeoPosition toPosition(const QGeoPositionInfo &info) {
    GeoPosition position;
    position.latitude = info.coordinate().latitude();
    position.longitude = info.coordinate().longitude();
    // A missing horizontal accuracy becomes -1, the unknown value GeoPosition uses.
    position.accuracyMetres = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                  ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                  : -1;
    position.timestamp = info.timestamp();
    return position;
}

LocationError errorFor(QGeoPositionInfoSource::Error error) {
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return LocationError(QStringLiteral("permission-denied"),
                             QStringLiteral("Access to the position was denied."));
    case QGeoPositionInfoSource::ClosedError:
        return LocationError(QStringLiteral("service-disabled"),
                             QStringLiteral("The position source was closed."));
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return LocationError(QStringLiteral("timeout"), QStringLiteral("No position arrived in time."));
    // Any other source error, including an unknown one, is reported as unavailable.
    default:
        return LocationError(QStringLiteral("unavailable"),
                             QStringLiteral("The position could not be read."));
    }
}

// One pending reading: resolves on the source's next position or error.
class PositionReading : public QObject {
    Q_OBJECT
public:
    explicit PositionReading(QGeoPositionInfoSource *source) {
        m_connections = {
            connect(source, &QGeoPositionInfoSource::positionUpdated, this,
                    [this](const QGeoPositionInfo &info) {
                        // An invalid position does not finish the reading; it keeps waiting for a
                        // valid one or an error.
                        if (info.isValid()) {
                            finish(toPosition(info), {});
                        }
                    }),
            connect(source, &QGeoPositionInfoSource::errorOccurred, this,
                    [this](QGeoPositionInfoSource::Error error) { finish({}, errorFor(error)); }),
            connect(source, &QObject::destroyed, this,
                    [this] {
                        finish({}, LocationError(QStringLiteral("unavailable"),
                                                 QStringLiteral("The source went away.")));
                    }),
        };
    }

    bool isDone() const { return m_done; }
    std::optional<GeoPosition> position;
    std::optional<LocationError> error;

Q_SIGNALS:
    void done();

private:
    // The first outcome wins: later calls return at once, and the connections are cut so the
    // source's further signals no longer reach this object.
    void finish(std::optional<GeoPosition> result, std::optional<LocationError> failure) {
        if (m_done) {
            return;
        }
        m_done = true;
        position = std::move(result);
        error = std::move(failure);
        for (const auto &connection : m_connections) {
            disconnect(connection);
        }
        Q_EMIT done();
    }
    bool m_done = false;
    QList<QMetaObject::Connection> m_connections;
};

// A subscription that passes on positions at least a distance apart.
class FilteredSubscription : public PositionSubscription {
public:
    FilteredSubscription(QGeoPositionInfoSource *source, double distanceFilterMetres,
                         std::function<void()> onEnd)
        : m_distance(distanceFilterMetres)
        , m_onEnd(std::move(onEnd)) {
        connect(source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo &info) {
            if (!info.isValid()) {
                return;
            }
            // The first valid position always passes; each later one is measured from the last
            // position passed on, not the last received, so with a 50 m filter and steps of 30 m
            // the 30 m fix is dropped and the 60 m one is emitted.
            if (m_last.isValid() && m_last.distanceTo(info.coordinate()) < m_distance) {
                return;
            }
            m_last = info.coordinate();
            Q_EMIT positionChanged(toPosition(info));
        });
        connect(source, &QGeoPositionInfoSource::errorOccurred, this,
                [this](QGeoPositionInfoSource::Error error) {
                    // Subscribers get the text of the mapped error, e.g. "[service-disabled] The
                    // position source was closed.".
                    Q_EMIT errorOccurred(QString::fromStdString(errorFor(error).what()));
                });
    }
    // Lets the service lower its subscriber count and stop updates when this was the last stream.
    ~FilteredSubscription() override { m_onEnd(); }

private:
    double m_distance;
    QGeoCoordinate m_last;
    std::function<void()> m_onEnd;
};

} // namespace

QtLocationService::QtLocationService(SourceFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory)) {}

QtLocationService::~QtLocationService() = default;

QGeoPositionInfoSource *QtLocationService::source() {
    // The flag, not the pointer, marks the attempt, so a factory or default source that returns
    // null is not tried again.
    if (!m_sourceCreated) {
        m_sourceCreated = true;
        m_source = m_factory ? m_factory(this) : QGeoPositionInfoSource::createDefaultSource(this);
        if (m_source) {
            watchSource(m_source);
        }
    }
    return m_source;
}

void QtLocationService::watchSource(QGeoPositionInfoSource *source) {
    connect(source, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error error) {
                if (error == QGeoPositionInfoSource::AccessError) {
                    m_accessDenied = true; // desktops have no prompt to ask again
                }
            });
}

void QtLocationService::applyAccuracy(LocationAccuracy accuracy) {
    // Best and High allow satellite positioning; Medium and Low restrict the source to
    // non-satellite methods. Callers make sure m_source exists before calling this.
    m_source->setPreferredPositioningMethods(accuracy == LocationAccuracy::Best ||
                                                     accuracy == LocationAccuracy::High
                                                 ? QGeoPositionInfoSource::AllPositioningMethods
                                                 : QGeoPositionInfoSource::NonSatellitePositioningMethods);
}

QCoro::Task<bool> QtLocationService::isServiceEnabled() {
    QGeoPositionInfoSource *s = source();
    co_return s && s->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods &&
        s->error() != QGeoPositionInfoSource::ClosedError;
}

QCoro::Task<LocationPermission> QtLocationService::checkPermission() {
    if (!source()) {
        co_return LocationPermission::UnableToDetermine;
    }
    // Only DeniedForever or WhileInUse come back here: once an access error has been seen, the
    // denial stays for the service's lifetime.
    co_return m_accessDenied || m_source->error() == QGeoPositionInfoSource::AccessError
        ? LocationPermission::DeniedForever
        : LocationPermission::WhileInUse;
}

QCoro::Task<LocationPermission> QtLocationService::requestPermission() {
    // Qt 6.4 has no permission prompt; the system decides when a position is read.
    co_return co_await checkPermission();
}

QCoro::Task<GeoPosition> QtLocationService::currentPosition(LocationAccuracy accuracy) {
    // isServiceEnabled also creates the source, so m_source is set past this check.
    if (!co_await isServiceEnabled()) {
        throw LocationError(QStringLiteral("service-disabled"),
                            QStringLiteral("No position source is available."));
    }
    applyAccuracy(accuracy);
    // The reading is connected before requestUpdate, so a position or error emitted during the
    // request is not missed; the isDone check covers that case, where waiting for done would only
    // end at the timeout.
    PositionReading reading(m_source);
    m_source->requestUpdate(int(m_readingTimeout.count()));
    if (!reading.isDone()) {
        // The wait allows five seconds beyond the source's own timeout, e.g. 15 s for a 10 s
        // reading timeout; when it expires with no result the reading holds neither value and the
        // timeout error below is thrown.
        co_await qCoro(&reading, &PositionReading::done, m_readingTimeout + std::chrono::seconds(5));
    }
    if (reading.error) {
        throw *reading.error;
    }
    if (!reading.position) {
        throw LocationError(QStringLiteral("timeout"), QStringLiteral("No position arrived in time."));
    }
    co_return *reading.position;
}

std::unique_ptr<PositionSubscription> QtLocationService::subscribe(LocationAccuracy accuracy,
                                                                   double distanceFilterMetres) {
    QGeoPositionInfoSource *s = source();
    if (!s) {
        return std::make_unique<PositionSubscription>(); // never reports anything
    }
    applyAccuracy(accuracy);
    auto subscription =
        std::make_unique<FilteredSubscription>(s, distanceFilterMetres, [this, guard = QPointer(this)] {
            if (guard) {
                subscriptionEnded();
            }
        });
    // Only the first subscriber starts updates; subscriptionEnded stops them when the count
    // returns to zero.
    if (m_subscribers++ == 0) {
        s->startUpdates();
    }
    return subscription;
}

void QtLocationService::subscriptionEnded() {
    if (--m_subscribers == 0 && m_source) {
        m_source->stopUpdates();
    }
}

QCoro::Task<bool> QtLocationService::openLocationSettings() {
#ifdef Q_OS_WIN
    // Opens the Windows location privacy settings; other platforms report false.
    co_return QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:privacy-location")));
#else
    co_return false;
#endif
}

QCoro::Task<bool> QtLocationService::openAppSettings() {
#ifdef Q_OS_WIN
    co_return QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:appsfeatures")));
#else
    co_return false;
#endif
}

} // namespace zelvora::platform

#include "qtlocationservice.moc"
