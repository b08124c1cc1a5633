/*
 * Collects request counts, latency histograms and refusal counts into one process-wide registry,
 * and renders them as Prometheus text together with values read at scrape time. The counting
 * methods and exposition all take the same mutex, so a scrape never sees a half-updated histogram
 * while other threads count. Requests are keyed by tab-joined method, route and status, and
 * latencies by method and route; exposition splits those keys back into labels. Families are
 * written in a fixed order with sorted keys, so two scrapes of the same state give the same bytes.
 */
#include "http/metrics.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace zelvora::server::http {

namespace {

QByteArray number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', 12);
}

void header(QByteArray &out, const char *name, const char *help, const char *type) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// QHash iterates in no fixed order, so the keys are sorted to keep each family's lines in the same
// order between scrapes.
template <class Map> QList<QString> sortedKeys(const Map &map) {
    QList<QString> keys = map.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// Escapes the UTF-8 bytes one at a time. Bytes of multi-byte characters never equal the three
// escaped characters, so they pass through unchanged.
QByteArray metricLabel(const QString &value) {
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

Metrics &Metrics::process() {
    // A function-local static built on first use; every caller shares this one registry.
    static Metrics metrics;
    return metrics;
}

void Metrics::countRequest(const QString &method, const QString &route, int status, double seconds) {
    const QString key = method + u'\t' + route;
    const std::lock_guard lock(m_mutex);
    ++m_requests[key + u'\t' + QString::number(status)];
    Latency &latency = m_latency[key];
    ++latency.count;
    latency.sum += seconds;
    // Buckets are cumulative, as the histogram type requires. A request of 0.03 s increments every
    // bucket from 0.05 to 10, seven in all. One of 12 s increments none and shows only in count,
    // sum and the +Inf line.
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i])
            ++latency.buckets[i];
    }
}

void Metrics::countRefusal(const QString &limit) {
    const std::lock_guard lock(m_mutex);
    ++m_refusals[limit];
}

void Metrics::addReading(const QString &name, const QString &help, Kind kind, std::function<double()> read) {
    const std::lock_guard lock(m_mutex);
    m_readings.push_back({name, help, kind, std::move(read)});
}

void Metrics::addRefusalReading(const QString &limit, std::function<double()> read) {
    const std::lock_guard lock(m_mutex);
    m_refusalReadings.emplace_back(limit, std::move(read));
}

void Metrics::clearReadings() {
    const std::lock_guard lock(m_mutex);
    m_readings.clear();
    m_refusalReadings.clear();
}

QByteArray Metrics::exposition() const {
    // The readings are copied under the lock and read after it is released, so their callbacks run
    // without holding the registry's mutex.
    std::vector<Reading> readings;
    QByteArray out;
    {
        const std::lock_guard lock(m_mutex);
        readings = m_readings;
        // Counts kept here and counts read from addRefusalReading callbacks are summed per limit
        // name. For example, 3 local "connections" refusals plus a reading that returns 2 give one
        // line with 5.
        QHash<QString, double> refusals;
        for (auto it = m_refusals.begin(); it != m_refusals.end(); ++it)
            refusals[it.key()] += double(it.value());
        for (const auto &[limit, read] : m_refusalReadings)
            refusals[limit] += read();
        header(out, "zelvora_http_requests_total", "HTTP requests answered, by method, route and status.",
               "counter");
        for (const QString &key : sortedKeys(m_requests)) {
            const QStringList parts = key.split(u'\t');
            out += "zelvora_http_requests_total{method=\"" + metricLabel(parts[0]) + "\",route=\"" +
                   metricLabel(parts[1]) + "\",status=\"" + metricLabel(parts[2]) + "\"} " +
                   number(double(m_requests.value(key))) + '\n';
        }
        header(out, "zelvora_http_request_duration_seconds",
               "Time from a request's head to its answer, by method and route.", "histogram");
        for (const QString &key : sortedKeys(m_latency)) {
            const QStringList parts = key.split(u'\t');
            const QByteArray labels =
                "method=\"" + metricLabel(parts[0]) + "\",route=\"" + metricLabel(parts[1]) + '"';
            const Latency &latency = m_latency[key];
            for (size_t i = 0; i < kBuckets.size(); ++i)
                out += "zelvora_http_request_duration_seconds_bucket{" + labels + ",le=\"" +
                       number(kBuckets[i]) + "\"} " + number(double(latency.buckets[i])) + '\n';
            // The +Inf bucket equals the total count, since every observation falls at or below
            // infinity.
            out += "zelvora_http_request_duration_seconds_bucket{" + labels + ",le=\"+Inf\"} " +
                   number(double(latency.count)) + '\n';
            out += "zelvora_http_request_duration_seconds_sum{" + labels + "} " + number(latency.sum) + '\n';
            out += "zelvora_http_request_duration_seconds_count{" + labels + "} " +
                   number(double(latency.count)) + '\n';
        }
        header(out, "zelvora_limit_refusals_total", "Requests and connections turned away, by limit.",
               "counter");
        for (const QString &limit : sortedKeys(refusals))
            out += "zelvora_limit_refusals_total{limit=\"" + metricLabel(limit) + "\"} " +
                   number(refusals.value(limit)) + '\n';
    }
    std::sort(readings.begin(), readings.end(),
              [](const Reading &a, const Reading &b) { return a.name < b.name; });
    for (const Reading &reading : readings) {
        const QByteArray name = reading.name.toLatin1();
        header(out, name.constData(), reading.help.toUtf8().constData(),
               reading.kind == Kind::Counter ? "counter" : "gauge");
        out += name + ' ' + number(reading.read()) + '\n';
    }
    return out;
}

} // namespace zelvora::server::http
