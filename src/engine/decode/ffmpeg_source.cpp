#include "ffmpeg_source.h"

#include "decode_api.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kFileProtocols = "file";
constexpr const char* kNetworkProtocols = "http,https,ftp,mmsh,mmst,tcp,tls,httpproxy";
constexpr int kMaxDecodeErrors = 200; // consecutive errors before a source counts as ended
// Formats outside these are refused: a damaged header may claim any figure, and
// the resampler's set-up time and the converted frames' size grow with the
// ratio of the rates (a claimed 134 MHz took minutes and close to a gigabyte).
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
constexpr int kMaxChannels = 32;

bool saneFormat(int rate, int channels) {
    return rate >= kMinRate && rate <= kMaxRate && channels >= 1 && channels <= kMaxChannels;
}

// Reads a descriptor through read() and lseek(): its file position is the reader's.
struct DescriptorReader {
    int fd;

    static int read(void* self, std::uint8_t* buf, int size) {
        const ssize_t n =
            ::read(static_cast<DescriptorReader*>(self)->fd, buf, static_cast<std::size_t>(size));
        if (n < 0) return AVERROR(errno);
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
    static std::int64_t seek(void* self, std::int64_t offset, int whence) {
        const int fd = static_cast<DescriptorReader*>(self)->fd;
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }
};

AVIOContext* openReader(int fd) {
    constexpr int kBufferSize = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, new DescriptorReader{fd},
                                         &DescriptorReader::read, nullptr, &DescriptorReader::seek);
    if (!io) av_free(buffer);
    return io;
}

void closeReader(AVIOContext** io) {
    if (!*io) return;
    delete static_cast<DescriptorReader*>((*io)->opaque);
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

} // namespace

int FfmpegSource::interrupted(void* self) {
    auto* s = static_cast<FfmpegSource*>(self);
    if (s->cancel_ && s->cancel_->load(std::memory_order_relaxed)) return 1;
    return s->deadline_ != 0 && av_gettime_relative() > s->deadline_;
}

int FfmpegSource::countInterrupted(void* self) {
    return static_cast<FfmpegSource*>(self)->stopCounting_.load(std::memory_order_relaxed);
}

void FfmpegSource::armDeadline() {
    deadline_ = av_gettime_relative() + kStallSeconds * 1000000LL;
}

std::unique_ptr<FfmpegSource> FfmpegSource::open(const std::string& url, Kind kind, int outRate,
                                                 const std::atomic<bool>* cancel, int fd) {
    static std::once_flag network;
    if (kind == Kind::Network) std::call_once(network, [] { avformat_network_init(); });

    std::unique_ptr<FfmpegSource> s(new FfmpegSource);
    s->outRate_ = outRate;
    s->cancel_ = cancel;
    s->fmt_ = avformat_alloc_context();
    if (!s->fmt_) return nullptr;
    s->fmt_->interrupt_callback = {&FfmpegSource::interrupted, s.get()};
    if (fd >= 0) {
        s->fd_ = fd;
        s->io_ = openReader(fd);
        if (!s->io_) return nullptr;
        s->fmt_->pb = s->io_; // FFmpeg leaves a reader of the caller's to the caller
    }

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist",
                kind == Kind::LocalFile ? kFileProtocols : kNetworkProtocols, 0);
    if (kind == Kind::Network) {
        // Honoured by http and partly by others; the interrupt deadline covers the rest.
        av_dict_set(&opts, "rw_timeout", "5000000", 0);
        av_dict_set(&opts, "timeout", "5000000", 0);
        // A radio's burst starts mid-frame, where the MP3 probe scores low until
        // it has seen 128 KB: about 4 s of waiting for live data beyond the burst.
        // 32 KB holds enough whole frames to recognise any of our formats.
        av_dict_set(&opts, "formatprobesize", "32768", 0);
    }
    s->armDeadline();
    int err = avformat_open_input(&s->fmt_, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) return nullptr; // fmt_ is freed by FFmpeg on failure
    s->armDeadline();
    if (avformat_find_stream_info(s->fmt_, nullptr) < 0) return nullptr;

    const AVCodec* codec = nullptr;
    s->stream_ = av_find_best_stream(s->fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s->stream_ < 0 || !codec) return nullptr;
    AVStream* st = s->fmt_->streams[s->stream_];
    if (!saneFormat(st->codecpar->sample_rate, st->codecpar->ch_layout.nb_channels)) return nullptr;
    for (unsigned i = 0; i < s->fmt_->nb_streams; ++i)
        if (static_cast<int>(i) != s->stream_) s->fmt_->streams[i]->discard = AVDISCARD_ALL;

    s->dec_ = avcodec_alloc_context3(codec);
    if (!s->dec_ || avcodec_parameters_to_context(s->dec_, st->codecpar) < 0 ||
        avcodec_open2(s->dec_, codec, nullptr) < 0)
        return nullptr;
    s->pkt_ = av_packet_alloc();
    s->frame_ = av_frame_alloc();
    if (!s->pkt_ || !s->frame_) return nullptr;

    s->startPts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // The stream's own duration is the most exact (an MP3's Xing/LAME frame
    // count, an Ogg's last granule); the container's is the estimate.
    // The stream's duration runs from pts 0, so an MP3's decoder delay (its start
    // time) is taken off; the container's runs from the start already.
    const AVRational out{1, outRate};
    std::int64_t length = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length = av_rescale_q(st->duration - s->startPts_, st->time_base, out);
    else if (s->fmt_->duration != AV_NOPTS_VALUE && s->fmt_->duration > 0)
        length = av_rescale(s->fmt_->duration, outRate, AV_TIME_BASE);
    s->length_.store(length > 0 ? static_cast<std::uint64_t>(length) : 0);

    // MP4 does not tell the decoder of the padding the encoder added after the
    // last sample (AAC's last frame is full): the track's duration ends it, so
    // that consecutive tracks join without the padding between them.
    s->endsAtLength_ =
        length > 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
        std::string_view(s->fmt_->iformat->name).find("mp4") != std::string_view::npos;
    std::int64_t size = s->fmt_->pb ? avio_size(s->fmt_->pb) : -1;
    s->dataBytes_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    s->seekable_ = s->fmt_->pb && (s->fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL) && length > 0;
    if (kind == Kind::LocalFile &&
        s->fmt_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        s->counter_ = std::thread(&FfmpegSource::countLength, s.get(), url, s->fmt_->iformat);
    return s;
}

namespace {

// "StreamTitle='Artist - Title';StreamUrl='';" -> "Artist - Title". The
// title may itself hold quotes: it ends at the last "';" before the next key.
std::string streamTitleOf(const std::string& packet) {
    const std::string key = "StreamTitle='";
    const std::size_t start = packet.find(key);
    if (start == std::string::npos) return {};
    const std::size_t from = start + key.size();
    std::size_t end = packet.find("';StreamUrl=", from);
    if (end == std::string::npos) end = packet.rfind("';");
    if (end == std::string::npos || end < from) end = packet.size();
    return packet.substr(from, end - from);
}

// "-6.02 dB", "+0.5", "0.988547": the leading decimal number, when it is a
// finite one. Read and written without the locale, whose decimal point may be a comma.
std::optional<double> decimalOf(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && *first == ' ')
        ++first;
    if (first != last && *first == '+') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first || !std::isfinite(value) || std::abs(value) > 1e6)
        return std::nullopt;
    return value;
}

std::string formatDecimal(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::string FfmpegSource::tag(int which) const {
    if (which == kTagStreamTitle) {
        if (!fmt_->pb) return {};
        std::uint8_t* packet = nullptr;
        if (av_opt_get(fmt_->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) < 0 ||
            !packet)
            return {};
        std::string title = streamTitleOf(reinterpret_cast<const char*>(packet));
        av_free(packet);
        return title;
    }
    static const char* const keys[] = {"title",
                                       "artist",
                                       "album",
                                       nullptr,
                                       "REPLAYGAIN_TRACK_GAIN",
                                       "REPLAYGAIN_TRACK_PEAK",
                                       "REPLAYGAIN_ALBUM_GAIN",
                                       "REPLAYGAIN_ALBUM_PEAK"};
    if (which < 0 || which >= kTagCount || !keys[which]) return {};
    const std::string value = metadata(keys[which]);
    if (which < kTagTrackGain) return value;
    if (auto number = decimalOf(value)) return formatDecimal(*number);
    // Opus: R128 gains, Q7.8 dB relative to -23 LUFS; ReplayGain's reference is 5 dB louder.
    if ((which == kTagTrackGain || which == kTagAlbumGain) && dec_ &&
        dec_->codec_id == AV_CODEC_ID_OPUS) {
        const std::string r128 =
            metadata(which == kTagTrackGain ? "R128_TRACK_GAIN" : "R128_ALBUM_GAIN");
        char* end = nullptr;
        const long q78 = r128.empty() ? 0 : std::strtol(r128.c_str(), &end, 10);
        if (!r128.empty() && end && *end == '\0' && q78 >= -32768 && q78 <= 32767)
            return formatDecimal(double(q78) / 256 + 5);
    }
    return {};
}

// The container's tag `key`, else the stream's, matched ignoring case (ID3v2
// TXXX descriptions, Vorbis comments, APEv2 keys and MP4 freeform names alike).
std::string FfmpegSource::metadata(const char* key) const {
    const AVDictionaryEntry* e = av_dict_get(fmt_->metadata, key, nullptr, 0);
    if (!e && stream_ >= 0) e = av_dict_get(fmt_->streams[stream_]->metadata, key, nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

FfmpegSource::~FfmpegSource() {
    stopCounting_.store(true);
    if (counter_.joinable()) counter_.join();
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);
    closeReader(&io_);
}

std::size_t FfmpegSource::read(std::int16_t* out, std::size_t maxFrames) {
    std::size_t got = 0;
    while (got < maxFrames) {
        if (pendingPos_ == pendingFrames_) {
            if (ended_ || !decodeMore()) break;
            continue;
        }
        std::size_t n = std::min(maxFrames - got, pendingFrames_ - pendingPos_);
        if (endsAtLength_) {
            const std::uint64_t length = lengthFrames();
            if (nextFrame_ >= length) { // the encoder's padding after the last frame
                pendingPos_ = pendingFrames_;
                ended_ = decodedToEnd_ = true;
                break;
            }
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - nextFrame_));
        }
        std::copy_n(&pending_[pendingPos_ * 2], n * 2, out + got * 2);
        pendingPos_ += n;
        got += n;
        nextFrame_ += n;
    }
    return got;
}

// Decodes until some frames are pending; false (and ended_) at the end.
bool FfmpegSource::decodeMore() {
    int errors = 0;
    for (;;) {
        int err = avcodec_receive_frame(dec_, frame_);
        if (err == 0) {
            bool ok = convert(frame_);
            av_frame_unref(frame_);
            if (ok && pendingFrames_ > pendingPos_) return true;
            continue;
        }
        if (err == AVERROR_EOF) {
            if (swr_) { // the resampler's delayed tail
                pendingFrames_ = pendingPos_ = 0;
                int tail = swr_get_out_samples(swr_, 0);
                if (tail > 0) {
                    pending_.resize(static_cast<std::size_t>(tail) * 2);
                    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(pending_.data());
                    int n = swr_convert(swr_, &dst, tail, nullptr, 0);
                    if (n > 0 && !seeking_) {
                        pendingFrames_ = static_cast<std::size_t>(n);
                        swr_free(&swr_);
                        return true;
                    }
                }
                swr_free(&swr_);
            }
            ended_ = decodedToEnd_ = true;
            return false;
        }
        if (err != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) {
            ended_ = decodedToEnd_ = true;
            return false;
        }
        if (draining_) continue;
        armDeadline();
        err = av_read_frame(fmt_, pkt_);
        if (err < 0) {
            // End of file, a read error, or no data within the deadline: drain.
            draining_ = true;
            avcodec_send_packet(dec_, nullptr);
            continue;
        }
        if (pkt_->stream_index == stream_ && avcodec_send_packet(dec_, pkt_) < 0 &&
            ++errors > kMaxDecodeErrors) {
            av_packet_unref(pkt_);
            ended_ = decodedToEnd_ = true;
            return false;
        }
        av_packet_unref(pkt_);
    }
}

bool FfmpegSource::setupResampler(const AVFrame* in) {
    swr_free(&swr_);
    AVChannelLayout inLayout{};
    if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || in->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(1, in->ch_layout.nb_channels));
    else if (av_channel_layout_copy(&inLayout, &in->ch_layout) < 0)
        return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int err =
        swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, outRate_, &inLayout,
                            static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
    if (err >= 0 && inLayout.nb_channels == 1) {
        // Mono goes to both sides at full level (the default mix lowers it by 3 dB).
        const double matrix[2] = {1.0, 1.0};
        err = swr_set_matrix(swr_, matrix, 1);
    }
    av_channel_layout_uninit(&inLayout);
    if (err < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    swrFormat_ = in->format;
    swrRate_ = in->sample_rate;
    swrChannels_ = in->ch_layout.nb_channels;
    return true;
}

bool FfmpegSource::convert(const AVFrame* in) {
    // A frame may still differ from the stream's header (a chained Ogg, a damaged packet).
    if (in->nb_samples <= 0 || !saneFormat(in->sample_rate, in->ch_layout.nb_channels))
        return false;
    if (!swr_ || in->format != swrFormat_ || in->sample_rate != swrRate_ ||
        in->ch_layout.nb_channels != swrChannels_) {
        if (!setupResampler(in)) return false;
    }
    int room = swr_get_out_samples(swr_, in->nb_samples);
    if (room <= 0) return false;
    pending_.resize(static_cast<std::size_t>(room) * 2);
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(pending_.data());
    int n = swr_convert(swr_, &dst, room, const_cast<const std::uint8_t**>(in->extended_data),
                        in->nb_samples);
    pendingPos_ = 0;
    pendingFrames_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (seeking_ && pendingFrames_ > 0) {
        // The first frame after a seek tells where decoding resumed; drop up to the target.
        std::int64_t ts = in->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
            AVRational tb = fmt_->streams[stream_]->time_base;
            std::int64_t at = av_rescale_q(ts - startPts_, tb, AVRational{1, outRate_});
            nextFrame_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        } else {
            nextFrame_ = seekTarget_;
        }
        seeking_ = nextFrame_ + pendingFrames_ <= seekTarget_;
        std::uint64_t drop = std::min<std::uint64_t>(
            nextFrame_ < seekTarget_ ? seekTarget_ - nextFrame_ : 0, pendingFrames_);
        pendingPos_ = static_cast<std::size_t>(drop);
        nextFrame_ += drop;
        if (seeking_) nextFrame_ = seekTarget_; // whole frame dropped; re-anchor on the next
    }
    return true;
}

void FfmpegSource::countLength(std::string url, const AVInputFormat* format) {
    pthread_setname_np(pthread_self(), "tarvena-count");
    AVFormatContext* scan = avformat_alloc_context();
    if (!scan) return;
    scan->interrupt_callback = {&FfmpegSource::countInterrupted, this};
    // The count reads the same file at a file position of its own: a new open
    // of the descriptor's file (through /proc, never by its name again).
    AVIOContext* io = nullptr;
    int own = -1;
    if (fd_ >= 0) {
        own = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
        io = own >= 0 ? openReader(own) : nullptr;
        if (!io) {
            if (own >= 0) ::close(own);
            avformat_free_context(scan);
            return;
        }
        scan->pb = io;
    }
    struct CloseOwn {
        int fd;
        ~CloseOwn() {
            if (fd >= 0) ::close(fd);
        }
    } closeOwn{own};
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", kFileProtocols, 0);
    int err = avformat_open_input(&scan, url.c_str(), format, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        closeReader(&io);
        return;
    }
    // A raw AAC parser gives its packets a duration only once the stream's
    // sample rate is known, which the stream analysis finds.
    if (stream_ >= static_cast<int>(scan->nb_streams) ||
        avformat_find_stream_info(scan, nullptr) < 0) {
        avformat_close_input(&scan);
        closeReader(&io);
        return;
    }
    const AVRational tb = scan->streams[stream_]->time_base;
    const std::int64_t spacing = av_rescale_q(1, AVRational{1, 2}, tb);
    std::int64_t total = 0, lastPlace = AV_NOPTS_VALUE;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(scan, pkt) >= 0) {
        if (pkt->stream_index == stream_) {
            total += pkt->duration;
            if (pkt->pos >= 0 && pkt->dts != AV_NOPTS_VALUE &&
                (lastPlace == AV_NOPTS_VALUE || pkt->dts - lastPlace >= spacing)) {
                std::lock_guard g(countedLock_);
                counted_.push_back({pkt->pos, pkt->dts});
                lastPlace = pkt->dts;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&scan);
    closeReader(&io);
    if (total > 0 && tb.num != 0 && !stopCounting_.load())
        length_.store(static_cast<std::uint64_t>(av_rescale_q(total, tb, AVRational{1, outRate_})));
}

bool FfmpegSource::seek(std::uint64_t frame) {
    if (!seekable_) return false;
    pendingPos_ = pendingFrames_ = 0;
    draining_ = false;
    ended_ = decodedToEnd_ = false;
    if (frame >= lengthFrames()) {
        ended_ = true;
        nextFrame_ = frame;
        return true;
    }
    AVStream* st = fmt_->streams[stream_];
    {
        // FFmpeg's generic seek reads forward from the last place it knows;
        // the count knows the places up to where it has read.
        std::lock_guard g(countedLock_);
        for (; countedIndexed_ < counted_.size(); ++countedIndexed_) {
            const Place& at = counted_[countedIndexed_];
            av_add_index_entry(st, at.pos, at.dts, 0, 0, AVINDEX_KEYFRAME);
        }
    }
    std::int64_t ts = startPts_ + av_rescale_q(static_cast<std::int64_t>(frame),
                                               AVRational{1, outRate_}, st->time_base);
    armDeadline();
    if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(fmt_, stream_, startPts_, AVSEEK_FLAG_BACKWARD) < 0) {
        ended_ = true;
        return false;
    }
    avcodec_flush_buffers(dec_);
    swr_free(&swr_);
    seeking_ = true;
    seekTarget_ = frame;
    nextFrame_ = frame;
    return true;
}
