// libFuzzer target for the wire decoder. The first byte picks what the rest is decoded as (a
// record type, a result type, a class-name envelope, an endpoint's argument object, an instant
// text); the rest is the JSON text. Malformed input must end in a ZelvoraError; any other
// exception, a crash or a leak is a finding. Whatever decodes must survive being written and
// read again unchanged.

#include "endpoints.h"
#include "protocol.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace zelvora;

namespace {

[[noreturn]] void mismatch(const char *what, const QByteArray &first, const QByteArray &second) {
    std::fprintf(stderr, "round trip changed a %s:\n  %s\n  %s\n", what, first.constData(),
                 second.constData());
    std::abort();
}

/// Decodes as T; what decodes is written, decoded again and must be equal and written the same.
template <class T> void typed(QByteArrayView json) {
    const auto &protocol = Protocol::instance();
    const T value = protocol.deserialize<T>(json);
    const QByteArray written = Protocol::serialize(value);
    const T again = protocol.deserialize<T>(written);
    if (!(again == value) || Protocol::serialize(again) != written)
        mismatch("value", written, Protocol::serialize(again));
}

void byClassName(QByteArrayView json) {
    const auto &protocol = Protocol::instance();
    const ProtocolValue value = protocol.deserializeByClassName(json);
    if (std::holds_alternative<QUrl>(value))
        return; // QUrl keeps its own normal form; nothing of ours to compare
    const QByteArray wrapped = protocol.wrapWithClassName(value);
    const ProtocolValue again = protocol.deserializeByClassName(wrapped);
    if (!(again == value))
        mismatch("registry value", wrapped, protocol.wrapWithClassName(again));
}

template <class Endpoint> void arguments(QByteArrayView json) {
    const auto args = Endpoint::decodeArgs(json);
    const QByteArray written = Endpoint::encodeArgs(args);
    const auto again = Endpoint::decodeArgs(written);
    if (!(again == args) || Endpoint::encodeArgs(again) != written)
        mismatch("argument object", written, Endpoint::encodeArgs(again));
}

void instantText(QByteArrayView text) {
    const auto t = parseInstant(std::string_view(text.data(), size_t(text.size())));
    if (!t)
        return;
    const QByteArray written = formatInstant(*t).toLatin1();
    const auto again = parseInstant(std::string_view(written.constData(), size_t(written.size())));
    if (!again || *again != *t)
        mismatch("instant", written, again ? formatInstant(*again).toLatin1() : QByteArray("(refused)"));
}

void classNameLookups(QByteArrayView json) {
    const auto &protocol = Protocol::instance();
    (void)protocol.getClassNameFromObjectJson(json);
    (void)protocol.getClassNameForObject(JsonObjectText{json.toByteArray()});
    (void)endpoints::methodOfArguments(json);
}

using Target = void (*)(QByteArrayView);

// The order is the meaning of the first byte: seeds in corpus/ depend on it, so append only.
constexpr auto kTargets = std::to_array<Target>({
#define ZELVORA_FUZZ_RECORD(Name) &typed<Name>,
    ZELVORA_ALL_RECORDS(ZELVORA_FUZZ_RECORD)
#undef ZELVORA_FUZZ_RECORD
        & typed<std::optional<Group>>,
    &typed<QList<Group>>,
    &typed<QList<UserSound>>,
    &typed<IntList>,
    &typed<bool>,
    &byClassName,
    &instantText,
    &classNameLookups,
#define ZELVORA_FUZZ_ENDPOINT(group, method, Result) &arguments<endpoints::group##_##method>,
    ZELVORA_ENDPOINTS(ZELVORA_FUZZ_ENDPOINT)
#undef ZELVORA_FUZZ_ENDPOINT
        & arguments<endpoints::realtime_watch>,
});

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const Target target = kTargets[data[0] % kTargets.size()];
    try {
        target(QByteArrayView(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)));
    } catch (const ZelvoraError &) {
        // A refused input: expected.
    }
    return 0;
}
