#pragma once
// Declaration machinery for wire records: every record's field list is written once, as an
// X-macro, and the struct, its equality, its JSON codec and its registry entry all come from it.

#include "errors.h"
#include "wiretypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <string_view>

#define ZELVORA_FIELD_MEMBER(name, type) type name{};

/// A record: immutable value with a class name, equality, text form (its JSON) and codec.
#define ZELVORA_RECORD_STRUCT(Name, FIELDS)                                                                  \
    struct Name {                                                                                            \
        static constexpr std::string_view className = #Name;                                                 \
        FIELDS(ZELVORA_FIELD_MEMBER)                                                                         \
        bool operator==(const Name &other) const;                                                            \
        /** The record's JSON encoding. */                                                                   \
        QString toString() const;                                                                            \
        QByteArray toJson() const;                                                                           \
        static Name fromJson(QByteArrayView json);                                                           \
    };

/// Call arguments of one endpoint method: members in wire order, nulls kept when encoding.
#define ZELVORA_ARGS_STRUCT(FIELDS)                                                                          \
    struct Args {                                                                                            \
        FIELDS(ZELVORA_FIELD_MEMBER)                                                                         \
        bool operator==(const Args &other) const = default;                                                  \
    };
