// FFmpeg's libraries behind the media-conversion channel, as a module the client loads at the first
// conversion: linking them into the client would load them, and the hundred libraries they
// bring, at every start. The first audio stream of a file becomes an M4A file: AAC is copied
// packet by packet, any other codec is decoded and encoded to AAC, and an optional limit keeps
// only the audio that ends within it.

#include "libavconversion.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace {

// A failed conversion: the code the channel reports and a message for the log.
struct ConversionFailure {
    ConversionFailure(QString code, QString message)
        : code(std::move(code))
        , message(std::move(message)) {}
    QString code;
    QString message;
};

const QString kConversionFailed = QStringLiteral("conversion_failed");

QString avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Any negative FFmpeg result becomes a conversion_failed failure that names the step, e.g.
// "opening the file: " followed by FFmpeg's text for the error.
void check(int result, const char *step) {
    if (result < 0)
        throw ConversionFailure(kConversionFailed,
                                QLatin1String(step) + QStringLiteral(": ") + avErrorText(result));
}

// Everything one conversion allocates, released in reverse on every way out.
struct Conversion {
    AVFormatContext *input = nullptr;
    AVFormatContext *output = nullptr;
    // Set only after avio_open succeeds. output->pb is valid only from then on, and it must be
    // closed apart from the format context.
    bool outputOpen = false;
    AVCodecContext *decoder = nullptr;
    AVCodecContext *encoder = nullptr;
    SwrContext *resampler = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVPacket *encoded = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();

    Conversion() {
        if (!packet || !encoded || !frame)
            throw ConversionFailure(kConversionFailed, QStringLiteral("Out of memory."));
    }
    // The output's I/O is closed before its format context is freed.
    ~Conversion() {
        av_packet_free(&packet);
        av_packet_free(&encoded);
        av_frame_free(&frame);
        if (fifo)
            av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        if (output) {
            if (outputOpen)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
        avformat_close_input(&input);
    }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;
};

// Keeps the decoder's rate when the encoder accepts it. A rate of 0 or below becomes 44100, an
// encoder without a list takes any rate, and a rate missing from the list falls back to 44100.
int chooseSampleRate(const AVCodec *encoder, int wanted) {
    if (wanted <= 0)
        wanted = 44100;
    if (!encoder->supported_samplerates)
        return wanted;
    for (const int *rate = encoder->supported_samplerates; *rate; ++rate) {
        if (*rate == wanted)
            return wanted;
    }
    return 44100;
}

// Copies the audio packets as they are, shifted to start at 0, while they end within the limit.
void copyPackets(Conversion &c, int streamIndex, AVStream *outStream, qint64 maxMicroseconds) {
    const AVRational inBase = c.input->streams[streamIndex]->time_base;
    const AVRational microseconds{1, 1'000'000};
    int64_t first = AV_NOPTS_VALUE;
    int written = 0;
    while (av_read_frame(c.input, c.packet) >= 0) {
        if (c.packet->stream_index != streamIndex) {
            av_packet_unref(c.packet);
            continue;
        }
        if (c.packet->pts == AV_NOPTS_VALUE)
            c.packet->pts = c.packet->dts;
        if (c.packet->dts == AV_NOPTS_VALUE)
            c.packet->dts = c.packet->pts;
        // The earliest timestamp of the first packet becomes time 0, so a track that starts late,
        // or with negative timestamps, starts at 0 in the output.
        if (first == AV_NOPTS_VALUE)
            first = std::min(c.packet->pts, c.packet->dts);
        if (maxMicroseconds > 0) {
            // The packet's end relative to the start, in µs. Example: time base 1/44100, first 0,
            // pts 1,323,000 and duration 1024 give about 30,023,220 µs, past a 30,000,000 µs
            // limit.
            const int64_t end =
                av_rescale_q(c.packet->pts - first + c.packet->duration, inBase, microseconds);
            // The first packet is written even when it alone exceeds the limit, so the output
            // never ends up empty.
            if (end > maxMicroseconds && written > 0) {
                av_packet_unref(c.packet);
                break;
            }
        }
        c.packet->pts -= first;
        c.packet->dts -= first;
        // The muxer may change the output time base while writing the header, so timestamps are
        // rescaled to the value it holds now.
        av_packet_rescale_ts(c.packet, inBase, outStream->time_base);
        // The output has a single stream, index 0, and the input byte position means nothing in
        // the new file.
        c.packet->stream_index = 0;
        c.packet->pos = -1;
        // av_interleaved_write_frame takes over the packet's reference and leaves the packet
        // blank, so no unref follows.
        check(av_interleaved_write_frame(c.output, c.packet), "writing a packet");
        ++written;
    }
    if (written == 0)
        throw ConversionFailure(kConversionFailed, QStringLiteral("The audio track holds no packets."));
}

// Decodes, resamples to the encoder's format and encodes whole encoder frames.
class Transcoder {
public:
    Transcoder(Conversion &c, int streamIndex, AVStream *outStream, qint64 maxMicroseconds)
        : m_c(c)
        , m_streamIndex(streamIndex)
        , m_outStream(outStream) {
        // An encoder that reports no fixed frame size gets 1024-sample frames.
        m_frameSize = c.encoder->frame_size > 0 ? c.encoder->frame_size : 1024;
        // The limit as a sample count at the encoder's rate: 30,000,000 µs at 44100 Hz gives
        // 1,323,000 samples. With no limit the count is unbounded.
        m_maxSamples = maxMicroseconds > 0 ? av_rescale(maxMicroseconds, c.encoder->sample_rate, 1'000'000)
                                           : std::numeric_limits<int64_t>::max();
    }

    void run() {
        // Reading stops once the FIFO has taken the limit's worth of samples.
        while (m_buffered < m_maxSamples && av_read_frame(m_c.input, m_c.packet) >= 0) {
            if (m_c.packet->stream_index == m_streamIndex)
                decode(m_c.packet);
            av_packet_unref(m_c.packet);
        }
        // The pipeline is then flushed in order: the decoder's remaining frames, the resampler's
        // delayed samples, the last short frame from the FIFO, and the encoder's buffered packets.
        // Any other order would lose the tail of the audio.
        decode(nullptr);
        resample(nullptr);
        drainFifo(true);
        encode(nullptr);
        // m_nextPts counts every sample sent to the encoder, so zero means no frame was encoded.
        if (m_nextPts == 0)
            throw ConversionFailure(kConversionFailed, QStringLiteral("No audio could be decoded."));
    }

private:
    // A null packet starts draining. AVERROR_EOF from the send means the decoder is already
    // draining and is not an error.
    void decode(const AVPacket *packet) {
        const int sent = avcodec_send_packet(m_c.decoder, packet);
        // A damaged packet is skipped as a player would; the rest of the stream still counts.
        if (sent == AVERROR_INVALIDDATA)
            return;
        if (sent < 0 && sent != AVERROR_EOF)
            check(sent, "decoding");
        for (;;) {
            const int received = avcodec_receive_frame(m_c.decoder, m_c.frame);
            // EAGAIN means the decoder needs more input; AVERROR_EOF means it is fully drained.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            if (received == AVERROR_INVALIDDATA)
                continue;
            check(received, "decoding");
            resample(m_c.frame);
            av_frame_unref(m_c.frame);
            // Whole encoder frames are sent as soon as the FIFO holds them, which keeps the FIFO
            // small.
            drainFifo(false);
        }
    }

    void resample(const AVFrame *frame) {
        const int inSamples = frame ? frame->nb_samples : 0;
        // An upper bound for the output of this input plus what the resampler still holds. On a
        // flush with nothing held it is zero, and nothing needs doing.
        const int capacity = swr_get_out_samples(m_c.resampler, inSamples);
        if (capacity <= 0)
            return;
        uint8_t **buffer = nullptr;
        const int channels = m_c.encoder->ch_layout.nb_channels;
        check(av_samples_alloc_array_and_samples(&buffer, nullptr, channels, capacity,
                                                 m_c.encoder->sample_fmt, 0),
              "allocating samples");
        const int converted =
            swr_convert(m_c.resampler, buffer, capacity,
                        frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, inSamples);
        int written = 0;
        if (converted > 0) {
            // Samples past the limit are dropped here, so the samples buffered never exceed
            // m_maxSamples.
            const int64_t keep = std::min<int64_t>(converted, m_maxSamples - m_buffered);
            if (keep > 0)
                written = av_audio_fifo_write(m_c.fifo, reinterpret_cast<void **>(buffer), int(keep));
            if (written > 0)
                m_buffered += written;
        }
        // The buffer is freed before the checks so that a failing check does not leak it.
        av_freep(&buffer[0]);
        av_freep(&buffer);
        check(converted, "resampling");
        check(written, "buffering samples");
    }

    void drainFifo(bool all) {
        // Whole frames are taken while enough samples wait; with all set, a last, shorter frame
        // takes the remainder.
        while (av_audio_fifo_size(m_c.fifo) >= m_frameSize || (all && av_audio_fifo_size(m_c.fifo) > 0)) {
            const int count = std::min(av_audio_fifo_size(m_c.fifo), m_frameSize);
            AVFrame *frame = av_frame_alloc();
            if (!frame)
                throw ConversionFailure(kConversionFailed, QStringLiteral("Out of memory."));
            frame->nb_samples = count;
            frame->format = m_c.encoder->sample_fmt;
            frame->sample_rate = m_c.encoder->sample_rate;
            int result = av_channel_layout_copy(&frame->ch_layout, &m_c.encoder->ch_layout);
            if (result >= 0)
                result = av_frame_get_buffer(frame, 0);
            if (result >= 0)
                result = av_audio_fifo_read(m_c.fifo, reinterpret_cast<void **>(frame->data), count);
            // pts counts samples in the encoder's time base 1/sample_rate, so frames of 1024 get
            // 0, 1024, 2048 and so on.
            frame->pts = m_nextPts;
            m_nextPts += count;
            // The frame is freed on both paths, including when reading or encoding throws.
            try {
                check(result, "reading samples");
                encode(frame);
            } catch (...) {
                av_frame_free(&frame);
                throw;
            }
            av_frame_free(&frame);
        }
    }

    void encode(const AVFrame *frame) {
        // A null frame starts the encoder's flush, and the loop then collects every packet it
        // still holds.
        check(avcodec_send_frame(m_c.encoder, frame), "encoding");
        for (;;) {
            const int received = avcodec_receive_packet(m_c.encoder, m_c.encoded);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            check(received, "encoding");
            // Packets come out in 1/sample_rate and are rescaled to the output stream's time base,
            // which the muxer may have changed at header time.
            av_packet_rescale_ts(m_c.encoded, m_c.encoder->time_base, m_outStream->time_base);
            m_c.encoded->stream_index = 0;
            check(av_interleaved_write_frame(m_c.output, m_c.encoded), "writing a packet");
        }
    }

    Conversion &m_c;
    int m_streamIndex;
    AVStream *m_outStream;
    int m_frameSize = 1024;
    int64_t m_maxSamples = 0;
    int64_t m_buffered = 0;
    int64_t m_nextPts = 0;
};

// c.output must already be allocated, since its format's flags are read below.
void openTranscoder(Conversion &c, AVStream *inStream, const AVCodec *decoderCodec, AVStream *outStream) {
    // The decoder found along with the stream may be missing, so a lookup by codec id is tried
    // before giving up.
    if (!decoderCodec)
        decoderCodec = avcodec_find_decoder(inStream->codecpar->codec_id);
    if (!decoderCodec)
        throw ConversionFailure(kConversionFailed, QStringLiteral("No decoder for the audio track."));
    c.decoder = avcodec_alloc_context3(decoderCodec);
    if (!c.decoder)
        throw ConversionFailure(kConversionFailed, QStringLiteral("Out of memory."));
    check(avcodec_parameters_to_context(c.decoder, inStream->codecpar), "decoder parameters");
    // Lets the decoder interpret packet timestamps in the stream's time base.
    c.decoder->pkt_timebase = inStream->time_base;
    check(avcodec_open2(c.decoder, decoderCodec, nullptr), "opening the decoder");

    const AVCodec *encoderCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoderCodec)
        throw ConversionFailure(kConversionFailed, QStringLiteral("No AAC encoder."));
    c.encoder = avcodec_alloc_context3(encoderCodec);
    if (!c.encoder)
        throw ConversionFailure(kConversionFailed, QStringLiteral("Out of memory."));
    // Stereo for two or more input channels, mono otherwise; the resampler mixes down anything
    // wider.
    const int channels = c.decoder->ch_layout.nb_channels >= 2 ? 2 : 1;
    av_channel_layout_default(&c.encoder->ch_layout, channels);
    c.encoder->sample_rate = chooseSampleRate(encoderCodec, c.decoder->sample_rate);
    // The encoder's first listed sample format is used, or planar float when it lists none.
    c.encoder->sample_fmt = encoderCodec->sample_fmts ? encoderCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c.encoder->bit_rate = 128'000;
    c.encoder->time_base = AVRational{1, c.encoder->sample_rate};
    // Containers with this flag want the codec's setup data in the file header rather than in the
    // stream.
    if (c.output->oformat->flags & AVFMT_GLOBALHEADER)
        c.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(c.encoder, encoderCodec, nullptr), "opening the AAC encoder");
    // Copied after opening so that the stream parameters include what the open encoder set up.
    check(avcodec_parameters_from_context(outStream->codecpar, c.encoder), "encoder parameters");
    outStream->time_base = c.encoder->time_base;

    // An input layout with unspecified order or no channels is replaced by the default layout for
    // its channel count, at least mono, so the resampler gets a layout it can use.
    AVChannelLayout inLayout{};
    if (c.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || c.decoder->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(1, c.decoder->ch_layout.nb_channels));
    else
        check(av_channel_layout_copy(&inLayout, &c.decoder->ch_layout), "channel layout");
    const int made = swr_alloc_set_opts2(&c.resampler, &c.encoder->ch_layout, c.encoder->sample_fmt,
                                         c.encoder->sample_rate, &inLayout, c.decoder->sample_fmt,
                                         c.decoder->sample_rate, 0, nullptr);
    // Released before the result is checked, so it is freed on both paths.
    av_channel_layout_uninit(&inLayout);
    check(made, "resampler");
    check(swr_init(c.resampler), "resampler");
    // Holds samples in the encoder's format. It starts with room for one sample and grows as
    // samples are written.
    c.fifo = av_audio_fifo_alloc(c.encoder->sample_fmt, channels, 1);
    if (!c.fifo)
        throw ConversionFailure(kConversionFailed, QStringLiteral("Out of memory."));
}

// What the worker hands back: the written file, or the failure.
void convertToM4a(const QString &source, const QString &destination, qint64 maxDurationMicroseconds) {
    Conversion c;
    // encodeName gives the path in the file system's 8-bit encoding, which the C functions take.
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray destinationPath = QFile::encodeName(destination);
    check(avformat_open_input(&c.input, sourcePath.constData(), nullptr, nullptr), "opening the file");
    check(avformat_find_stream_info(c.input, nullptr), "reading the streams");
    const AVCodec *decoderCodec = nullptr;
    // Also returns the decoder for the chosen stream. It gives AVERROR_DECODER_NOT_FOUND when an
    // audio stream exists but no decoder for it does.
    const int index = av_find_best_stream(c.input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
    if (index == AVERROR_STREAM_NOT_FOUND)
        throw ConversionFailure(QStringLiteral("no_audio_track"),
                                QStringLiteral("The file has no audio track."));
    if (index < 0 && index != AVERROR_DECODER_NOT_FOUND)
        check(index, "finding the audio track");
    // A stream without a decoder is looked up again without asking for one: AAC can still be
    // copied, and other codecs fail later in openTranscoder.
    const int streamIndex =
        index >= 0 ? index : av_find_best_stream(c.input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    check(streamIndex, "finding the audio track");
    // All other streams are discarded so the demuxer drops their packets early.
    for (unsigned i = 0; i < c.input->nb_streams; ++i)
        c.input->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream *inStream = c.input->streams[streamIndex];

    // The ipod muxer writes MP4 in the form used for .m4a files.
    check(avformat_alloc_output_context2(&c.output, nullptr, "ipod", destinationPath.constData()), "output");
    AVStream *outStream = avformat_new_stream(c.output, nullptr);
    if (!outStream)
        throw ConversionFailure(kConversionFailed, QStringLiteral("Out of memory."));
    const bool copy = inStream->codecpar->codec_id == AV_CODEC_ID_AAC;
    if (copy) {
        check(avcodec_parameters_copy(outStream->codecpar, inStream->codecpar), "stream parameters");
        // Zero lets the muxer pick the tag that suits its own container.
        outStream->codecpar->codec_tag = 0;
        outStream->time_base = inStream->time_base;
    } else {
        openTranscoder(c, inStream, decoderCodec, outStream);
    }
    check(avio_open(&c.output->pb, destinationPath.constData(), AVIO_FLAG_WRITE), "creating the output");
    c.outputOpen = true;
    check(avformat_write_header(c.output, nullptr), "writing the header");
    if (copy)
        copyPackets(c, streamIndex, outStream, maxDurationMicroseconds);
    else
        Transcoder(c, streamIndex, outStream, maxDurationMicroseconds).run();
    check(av_write_trailer(c.output), "writing the trailer");
}

} // namespace

extern "C" Q_DECL_EXPORT bool zelvoraConvertToM4a(const QString &source, const QString &destination,
                                                  qint64 maxDurationMicroseconds, QString *code,
                                                  QString *message) noexcept {
    // The libraries' own console chatter is left to real errors.
    static const bool quiet = [] {
        // Only messages at error level or worse reach the console, and the static makes this run
        // once per process.
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    Q_UNUSED(quiet);
    // The function is noexcept and called through a plain pointer from the loading side, so
    // failures come back through code and message rather than as exceptions.
    try {
        convertToM4a(source, destination, maxDurationMicroseconds);
        return true;
    } catch (const ConversionFailure &failure) {
        *code = failure.code;
        *message = failure.message;
    } catch (const std::exception &error) {
        *code = QStringLiteral("conversion_failed");
        *message = QString::fromLocal8Bit(error.what());
    }
    return false;
}

// Stops the build if the exported signature drifts from LibavConvertToM4a, the type the loading
// side casts the resolved symbol to.
static_assert(std::is_same_v<decltype(&zelvoraConvertToM4a), zelvora::platform::LibavConvertToM4a>);
