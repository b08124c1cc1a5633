/*
 * Converts between record fields and query values in both directions: the v overloads and flag
 * turn fields into QVariant bind values, and the readers take column col of the current row of a
 * db::Query back into fields. An empty optional binds as a null QVariant, and a null column reads
 * back as an empty optional. The non-optional readers do no null check, so a null column reads as
 * whatever the QVariant conversion gives, 0 for numbers and an empty string for text.
 */
#pragma once
// Conversions between column values and the record field types. Instants and durations are
// stored as BIGINT microseconds, booleans as INTEGER 0/1.

#include "db/database.h"
#include "records.h"

#include <QVariant>

namespace zelvora::server::rows {

// Binds the raw tick count since the epoch, so with the microsecond storage an instant 1.5 s after
// the epoch binds as 1500000.
inline QVariant v(Instant t) {
    return QVariant::fromValue<qint64>(t.time_since_epoch().count());
}
inline QVariant v(const OptInstant &t) {
    return t ? v(*t) : QVariant();
}
inline QVariant v(Duration d) {
    return QVariant::fromValue<qint64>(d.count());
}
inline QVariant v(const OptDuration &d) {
    return d ? v(*d) : QVariant();
}
inline QVariant v(const OptString &s) {
    return s ? QVariant(*s) : QVariant();
}
inline QVariant v(const OptInt &i) {
    return i ? QVariant::fromValue<qint64>(*i) : QVariant();
}
inline QVariant v(const OptDouble &d) {
    return d ? QVariant(*d) : QVariant();
}
inline QVariant v(const OptBool &b) {
    // Binds an int rather than a bool so the column holds 0/1; true binds as 1.
    return b ? QVariant(int(*b)) : QVariant();
}
inline QVariant flag(bool b) {
    return QVariant(int(b));
}

inline qint64 i64(const db::Query &q, int col) {
    return q.value(col).toLongLong();
}
inline OptInt optI64(const db::Query &q, int col) {
    const QVariant x = q.value(col);
    return x.isNull() ? OptInt() : OptInt(x.toLongLong());
}
inline QString str(const db::Query &q, int col) {
    return q.value(col).toString();
}
inline OptString optStr(const db::Query &q, int col) {
    const QVariant x = q.value(col);
    return x.isNull() ? OptString() : OptString(x.toString());
}
inline bool boolean(const db::Query &q, int col) {
    // Any nonzero value reads as true, so a stored 2 or -1 gives true and a null column gives
    // false.
    return q.value(col).toLongLong() != 0;
}
inline OptBool optBool(const db::Query &q, int col) {
    const QVariant x = q.value(col);
    return x.isNull() ? OptBool() : OptBool(x.toLongLong() != 0);
}
inline OptDouble optDouble(const db::Query &q, int col) {
    const QVariant x = q.value(col);
    return x.isNull() ? OptDouble() : OptDouble(x.toDouble());
}
inline Instant instant(const db::Query &q, int col) {
    // A null column reads as the epoch, because toLongLong on a null QVariant yields 0.
    return Instant(Duration(q.value(col).toLongLong()));
}
inline OptInstant optInstant(const db::Query &q, int col) {
    const QVariant x = q.value(col);
    return x.isNull() ? OptInstant() : OptInstant(Instant(Duration(x.toLongLong())));
}
inline OptDuration optDuration(const db::Query &q, int col) {
    const QVariant x = q.value(col);
    return x.isNull() ? OptDuration() : OptDuration(Duration(x.toLongLong()));
}

} // namespace zelvora::server::rows
