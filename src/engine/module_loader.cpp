/*
 * Builds an ordered list of paths for a module and opens each in turn, handing the module's entry
 * symbol to a caller-supplied check. It keeps one error line per failed path and prints them only
 * if nothing was accepted.
 */
#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string folderOf(const std::string& file) {
    auto slash = file.rfind('/');
    // The trailing slash is kept; a name with no slash gives an empty folder.
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::vector<std::string> candidates(const EngineModule& module) {
    // When set, the variable's path is the only candidate.
    if (const char* forced = std::getenv(module.forcedBy)) return {forced};
    std::vector<std::string> paths;
    char exe[4096];
    // readlink writes no terminator, so the string is built from its length `n`.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const std::string exeFolder = folderOf(std::string(exe, static_cast<std::size_t>(n)));
        paths.push_back(exeFolder + module.fileName);
        paths.push_back(exeFolder + TARVENA_MODULE_FROM_EXE + "/" + module.fileName);
    }
    Dl_info self{};
    // Asking about a function of this code finds the shared object or executable that holds it.
    if (dladdr(reinterpret_cast<void*>(&candidates), &self) && self.dli_fname)
        paths.push_back(folderOf(self.dli_fname) + module.fileName);
    paths.push_back(module.builtPath);
    return paths;
}

} // namespace

const void* loadEngineModule(const EngineModule& module,
                             const std::function<const void*(void* entry)>& take) {
    std::string why;
    for (const std::string& path : candidates(module)) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* err = dlerror();
            why += "\n  " + (err ? std::string(err) : path);
            continue;
        }
        void* entry = dlsym(lib, module.entryName);
        // A missing symbol or a refusal moves on to the next path; the opened library is not
        // closed.
        if (const void* taken = entry ? take(entry) : nullptr) return taken;
        why += "\n  " + path + ": not a module of this version";
    }
    std::fprintf(stderr, "tarvena: cannot load %s:%s\n", module.what, why.c_str());
    return nullptr;
}
