#include "source.h"

#include "module_loader.h"

#include <algorithm>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

const TarvenaDecodeApi* load() {
    std::string why;
#ifdef TARVENA_DECODE_MODULE_PATH
    const char* built = TARVENA_DECODE_MODULE_PATH;
#else
    const char* built = nullptr;
#endif
    if (auto* entry = reinterpret_cast<TarvenaDecodeEntry*>(loadEngineModule(
            kTarvenaDecodeModuleName, kTarvenaDecodeEntry, "TARVENA_DECODE_MODULE", built, why))) {
        if (const TarvenaDecodeApi* api = entry(); api && api->version == kTarvenaDecodeApiVersion)
            return api;
        why += "\n  not a decode module of this version";
    }
    std::fprintf(stderr, "tarvena: cannot load the decoder %s; nothing can be played:%s\n",
                 kTarvenaDecodeModuleName, why.c_str());
    return nullptr;
}

const TarvenaDecodeApi* module() {
    static const TarvenaDecodeApi* api = load();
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
    return std::string(text, std::min(length, sizeof text - 1));
}
