#include "source.h"

#include <algorithm>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string folderOf(const std::string& file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Where the module may lie: beside the running program (a build folder), in
// the installed layout relative to it (bin/ -> lib/tarvena/), beside the code
// of the engine itself, and where the build put it (tests and benchmarks run
// from their own folders). TARVENA_DECODE_MODULE, when set, is the only place tried.
std::vector<std::string> candidates() {
    if (const char* forced = std::getenv("TARVENA_DECODE_MODULE")) return {forced};
    std::vector<std::string> paths;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const std::string exeFolder = folderOf(std::string(exe, static_cast<std::size_t>(n)));
        paths.push_back(exeFolder + kTarvenaDecodeModuleName);
#ifdef TARVENA_DECODE_MODULE_FROM_EXE
        paths.push_back(exeFolder + TARVENA_DECODE_MODULE_FROM_EXE + "/" +
                        kTarvenaDecodeModuleName);
#endif
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&candidates), &self) && self.dli_fname)
        paths.push_back(folderOf(self.dli_fname) + kTarvenaDecodeModuleName);
#ifdef TARVENA_DECODE_MODULE_PATH
    paths.push_back(TARVENA_DECODE_MODULE_PATH);
#endif
    return paths;
}

const TarvenaDecodeApi* load() {
    std::string why;
    for (const std::string& path : candidates()) {
        // Never closed: decoders and their threads may live until the process ends.
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* err = dlerror();
            why += "\n  " + (err ? std::string(err) : path);
            continue;
        }
        auto* entry = reinterpret_cast<TarvenaDecodeEntry*>(dlsym(lib, kTarvenaDecodeEntry));
        const TarvenaDecodeApi* api = entry ? entry() : nullptr;
        if (api && api->version == kTarvenaDecodeApiVersion) return api;
        why += "\n  " + path + ": not a decode module of this version";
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
