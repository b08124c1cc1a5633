/*
 * Gives each endpoint an argument codec through one macro and reads the method name out of an
 * argument text. Each endpoint's field table is built once, on first use. encodeArgs writes every
 * field in declaration order, nulls included, and then "method". decodeArgs parses with this
 * thread's parser and reads the fields without checking "__className__". methodOfArguments returns
 * nothing for any text it cannot accept.
 */
#include "endpoints.h"

#include "codec_p.h"

#include <algorithm>
#include <vector>

namespace zelvora::endpoints {

using namespace codec;

// N is the length of an initializer list with one 0 per field, so an endpoint with arguments a and
// b gets {0, 0,} and N = 2. decodeFields gets isRecord false, so any "__className__" member is
// skipped unchecked.
#define ZELVORA_DEFINE_ENDPOINT(group, method, ResultType)                                                   \
    static const auto &argsInfo_##group##_##method() {                                                       \
        using Rec = group##_##method::Args;                                                                  \
        static const RecordInfo<Rec, std::size(std::initializer_list<int>{                                   \
                                         ZELVORA_ARGS_##group##_##method(ZELVORA_COUNT_FIELD)})>             \
            info{#group "." #method, {ZELVORA_ARGS_##group##_##method(ZELVORA_FIELD_ENTRY)}};                \
        return info;                                                                                         \
    }                                                                                                        \
    QByteArray group##_##method::encodeArgs(const Args &args) {                                              \
        JsonWriter w;                                                                                        \
        encodeArguments(argsInfo_##group##_##method(), w, args, name);                                       \
        return w.take();                                                                                     \
    }                                                                                                        \
    group##_##method::Args group##_##method::decodeArgs(QByteArrayView json) {                               \
        Document doc(json);                                                                                  \
        return doc.read([](Value v) { return decodeFields(argsInfo_##group##_##method(), v, false); });      \
    }

#define ZELVORA_COUNT_FIELD(name, type) 0,

ZELVORA_ENDPOINTS(ZELVORA_DEFINE_ENDPOINT)
ZELVORA_DEFINE_ENDPOINT(realtime, watch, RealtimeEvent)

namespace {

// Whether an object anywhere in `value` names a member twice.
bool namesAMemberTwice(Value value) {
    // Arrays and member values are searched recursively, so a repeated name in any nested object
    // is found too.
    if (value.isArray()) {
        for (const Value element : value.elements()) {
            if (namesAMemberTwice(element))
                return true;
        }
        return false;
    }
    if (!value.isObject())
        return false;
    std::vector<std::string_view> keys;
    keys.reserve(value.size());
    for (const Member member : value.members()) {
        if (namesAMemberTwice(member.value))
            return true;
        keys.push_back(member.key);
    }
    // Sorting puts equal names side by side: keys b, a, b sort to a, b, b, and adjacent_find stops
    // at the pair.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

} // namespace

std::optional<QString> methodOfArguments(QByteArrayView json) {
    try {
        Document doc(json);
        Value method;
        std::string_view text;
        // Repeated names are rejected first because findMember returns only the first match.
        // Without that check, {"method":"a","method":"b"} would give "a" instead of nothing.
        if (!doc.root().isObject() || namesAMemberTwice(doc.root()) ||
            !doc.root().findMember("method", method) || !method.getString(text))
            return std::nullopt;
        return toQString(text);
    } catch (const DecodingException &) {
        return std::nullopt;
    }
}

} // namespace zelvora::endpoints
