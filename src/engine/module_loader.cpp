#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string folderOf(const std::string& file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::vector<std::string> candidates(const char* fileName, const char* forcedBy,
                                    const char* builtPath) {
    if (const char* forced = std::getenv(forcedBy)) return {forced};
    std::vector<std::string> paths;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const std::string exeFolder = folderOf(std::string(exe, static_cast<std::size_t>(n)));
        paths.push_back(exeFolder + fileName);
#ifdef TARVENA_MODULE_FROM_EXE
        paths.push_back(exeFolder + TARVENA_MODULE_FROM_EXE + "/" + fileName);
#endif
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&candidates), &self) && self.dli_fname)
        paths.push_back(folderOf(self.dli_fname) + fileName);
    if (builtPath) paths.push_back(builtPath);
    return paths;
}

} // namespace

void* loadEngineModule(const char* fileName, const char* entryName, const char* forcedBy,
                       const char* builtPath, std::string& why) {
    for (const std::string& path : candidates(fileName, forcedBy, builtPath)) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* err = dlerror();
            why += "\n  " + (err ? std::string(err) : path);
            continue;
        }
        if (void* entry = dlsym(lib, entryName)) return entry;
        why += "\n  " + path + ": no " + entryName;
    }
    return nullptr;
}
