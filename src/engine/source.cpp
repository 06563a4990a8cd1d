/*
 * Loads the decode module once, on the first open, and wraps each decoder it opens in a Source
 * that owns it and any descriptor passed in; the decoder is closed before the descriptor.
 */
#include "source.h"

#include "module_loader.h"

#include <algorithm>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const TarvenaDecodeApi* module() {
    // A function-local static, so the module is loaded on the first call only, and that result,
    // null included, serves every later call.
    static const TarvenaDecodeApi* api = loadEngineModuleApi<TarvenaDecodeApi>(
        {kTarvenaDecodeModuleName, kTarvenaDecodeEntry, "TARVENA_DECODE_MODULE",
         TARVENA_DECODE_MODULE_PATH, "the decoder libtarvena_decode.so; nothing can be played"},
        kTarvenaDecodeApiVersion);
    return api;
}

} // namespace

std::unique_ptr<Source> Source::open(const std::string& url, Kind kind, int outRate,
                                     const std::atomic<bool>* cancel, int fd) {
    const TarvenaDecodeApi* api = module();
    TarvenaDecoder* d =
        api ? api->open(url.c_str(), kind == Kind::LocalFile ? 0 : 1, outRate, cancel, fd)
            : nullptr;
    if (!d) {
        // On failure the descriptor passed in is closed here, since no Source exists to own it.
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Source>(new Source(api, d, fd));
}

Source::~Source() {
    api_->close(d_); // ends every use of the descriptor
    if (fd_ >= 0) ::close(fd_);
}

std::string Source::tag(int which) {
    char text[1024];
    const std::size_t length = api_->tag(d_, which, text, sizeof text);
    // Capped at 1023 bytes, so a reported length of 5000 still reads only within the buffer.
    return std::string(text, std::min(length, sizeof text - 1));
}
