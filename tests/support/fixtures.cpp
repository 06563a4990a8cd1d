#include "fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = fs::temp_directory_path() / ("tarvena-test-" + std::to_string(rd()));
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (fgets(buf.data(), buf.size(), p))
            out += buf.data();
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void makeTone(const fs::path& out, double seconds, int hz, const std::string& codecArgs) {
    std::string codec = codecArgs;
    if (codec.empty()) {
        std::string ext = out.extension().string();
        if (ext == ".mp3")
            codec = "-c:a libmp3lame -b:a 128k";
        else if (ext == ".ogg")
            codec = "-c:a libvorbis -q:a 4";
        else if (ext == ".wma")
            codec = "-c:a wmav2 -b:a 128k";
        else
            codec = "-c:a pcm_s16le";
    }
    std::ostringstream cmd;
    cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=" << hz
        << ":sample_rate=44100:duration=" << seconds << " -af 'pan=stereo|c0=c0|c1=c0' " << codec
        << ' ' << quote(out.string());
    if (run(cmd.str()) != 0) ADD_FAILURE() << "fixture failed: " << cmd.str();
}

void writeFile(const fs::path& out, const std::string& bytes) {
    std::ofstream f(out, std::ios::binary);
    f << bytes;
}

std::string readFile(const fs::path& in) {
    std::ifstream f(in, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace testsupport
