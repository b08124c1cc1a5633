#pragma once
// The process's metrics in the Prometheus text format: requests by route and status with their
// latency, refusals by limit, and values read when scraped (open connections, streams, …).
// Counting is thread-safe; read-at-scrape values are read on the thread that scrapes.
// No label ever carries a request's query, a key, a token or a link code: routes are the router's
// patterns, never the requested path.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <mutex>
#include <vector>

namespace zelvora::server::http {

class Metrics {
public:
    /// The registry every part of the process counts into.
    static Metrics &process();

    /// A finished request: `route` is the matched route's pattern ("/group", "/v0/b/*", "-").
    void countRequest(const QString &method, const QString &route, int status, double seconds);
    /// A request or connection turned away by a limit ("connections", "sign_ups", …).
    void countRefusal(const QString &limit);

    enum class Kind { Counter, Gauge };
    /// A value read at each scrape; `name` is the full metric name, "zelvora_…".
    void addReading(const QString &name, const QString &help, Kind kind, std::function<double()> read);
    /// Refusals counted elsewhere, read at each scrape into zelvora_limit_refusals_total{limit=…}.
    void addRefusalReading(const QString &limit, std::function<double()> read);
    /// Drops every reading (the owner of what they read is going away).
    void clearReadings();

    /// Everything, in the text exposition format (version 0.0.4).
    QByteArray exposition() const;

    /// Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 11> kBuckets{0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,   1,    2.5,   10};

private:
    struct Latency {
        std::array<quint64, kBuckets.size()> buckets{};
        quint64 count = 0;
        double sum = 0;
    };
    struct Reading {
        QString name;
        QString help;
        Kind kind;
        std::function<double()> read;
    };
    mutable std::mutex m_mutex;
    /// Keyed by "method\troute\tstatus".
    QHash<QString, quint64> m_requests;
    /// Keyed by "method\troute".
    QHash<QString, Latency> m_latency;
    QHash<QString, quint64> m_refusals;
    std::vector<Reading> m_readings;
    std::vector<std::pair<QString, std::function<double()>>> m_refusalReadings;
};

/// A label value with the format's escapes (backslash, double quote, line break).
QByteArray metricLabel(const QString &value);

} // namespace zelvora::server::http
