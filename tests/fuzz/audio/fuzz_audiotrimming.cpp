// Feeds arbitrary bytes to one of the audio cutters (chosen at build time). No input may crash a
// cutter or make it read outside the bytes it was given, and whatever it returns must be a
// finished cut: a file that is cut again comes back unchanged.

#include "media/audiotrimming.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

AudioTrimming::TrimResult cut(const QByteArray &bytes) {
#if defined(ZELVORA_FUZZ_MP3)
    return AudioTrimming::trimMp3(bytes);
#elif defined(ZELVORA_FUZZ_WAV)
    return AudioTrimming::trimWav(bytes);
#elif defined(ZELVORA_FUZZ_OGG)
    return AudioTrimming::trimOgg(bytes);
#else
#error "Define ZELVORA_FUZZ_MP3, ZELVORA_FUZZ_WAV or ZELVORA_FUZZ_OGG"
#endif
}

void require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "audio cutter invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // No copy: the cutter reads the fuzzer's own buffer, so any read past its end is caught.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const AudioTrimming::TrimResult result = cut(bytes);
    if (!result.ok()) {
        require(result.bytes.isEmpty(), "a failed cut returned bytes");
        return 0;
    }
    require(!result.bytes.isEmpty(), "a successful cut returned no bytes");
    // Only a WAV cut grows, by the pad byte after odd data.
    require(result.bytes.size() <= bytes.size() + 1, "the cut is longer than its source");
    const AudioTrimming::TrimResult again = cut(result.bytes);
    require(again.ok(), "the cut can't be cut again");
    require(again.bytes == result.bytes, "cutting the cut changed it");
    return 0;
}
