#include "endpoints.h"

#include "codec_p.h"

namespace zelvora::endpoints {

using namespace codec;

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

std::optional<QString> methodOfArguments(QByteArrayView json) {
    return topLevelString(json, "method");
}

} // namespace zelvora::endpoints
