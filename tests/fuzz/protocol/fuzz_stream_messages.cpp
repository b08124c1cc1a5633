// libFuzzer target for the realtime stream's messages. Any frame must decode to a message or end
// in BadMessage (never another exception, a crash or a leak); whatever this side writes about a
// frame it could not handle ("brm" with the frame's text) must read back as exactly that text.

#include "streammessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace zelvora;
using namespace zelvora::streammessages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const Message message = parse(frame);
        (void)message.key();
    } catch (const BadMessage &) {
    }

    const QString text = QString::fromUtf8(frame);
    const Message echoed = parse(badRequest(text));
    if (echoed.tag != Tag::brm || echoed.req != text) {
        std::fprintf(stderr, "a bad-request message did not carry its text back\n");
        std::abort();
    }
    return 0;
}
