/*
 * Test plumbing: a self-deleting temporary folder, shell commands run for their status or their
 * output, and ffmpeg fixtures. encode joins the input arguments, the codec arguments (or ones
 * chosen by extension) and the quoted output path into one shell command. makeTone feeds it a sine
 * source.
 */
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
        // create_directory returns false for a name that already exists, so another random name is
        // drawn until one is new.
        path_ = fs::temp_directory_path() / ("tarvena-test-" + std::to_string(rd()));
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // Any status other than a normal exit, such as death by a signal, gives -1.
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
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// ffmpeg's arguments for the kind the extension of `out` names.
static std::string codecFor(const fs::path& out) {
    static const std::pair<const char*, const char*> codecs[] = {
        {".mp3", "-c:a libmp3lame -b:a 128k"},
        {".ogg", "-c:a libvorbis -q:a 4"},
        {".wma", "-c:a wmav2 -b:a 128k"},
        {".flac", "-c:a flac"},
        {".opus", "-c:a libopus -b:a 128k"},
        {".oga", "-c:a flac -f oga"}, // Ogg holding another codec than Vorbis
        {".m4a", "-c:a aac -b:a 128k -f mp4"},
        {".m4b", "-c:a alac -f mp4"},
        {".aac", "-c:a aac -b:a 128k -f adts"},
        {".aif", "-c:a pcm_s16be -f aiff"},
        {".aiff", "-c:a pcm_s16be -f aiff"},
        {".wv", "-c:a wavpack -f wv"},
    };
    const std::string ext = out.extension().string();
    // The match is exact and case-sensitive. An unlisted or missing extension falls back to 16-bit
    // little-endian PCM.
    for (const auto& [ending, codec] : codecs)
        if (ext == ending) return codec;
    return "-c:a pcm_s16le";
}

void encode(const std::string& input, const fs::path& out, const std::string& codecArgs) {
    std::string command;
    // ffmpeg decodes Musepack but cannot write it: mpcenc encodes ffmpeg's WAV.
    if (out.extension() == ".mpc" && codecArgs.empty())
        command = "ffmpeg -hide_banner -loglevel error -y " + input + " -c:a pcm_s16le -f wav - |" +
                  " mpcenc --silent --overwrite - " + quote(out.string());
    else
        command = "ffmpeg -hide_banner -loglevel error -y " + input + ' ' +
                  (codecArgs.empty() ? codecFor(out) : codecArgs) + ' ' + quote(out.string());
    // ADD_FAILURE does not stop the test, so the caller goes on even with a missing or partial
    // file.
    if (run(command) != 0) ADD_FAILURE() << "fixture failed: " << command;
}

void makeTone(const fs::path& out, double seconds, int hz, const std::string& codecArgs) {
    std::ostringstream input;
    input << "-f lavfi -i sine=frequency=" << hz << ":sample_rate=44100:duration=" << seconds
          << " -af 'pan=stereo|c0=c0|c1=c0'";
    encode(input.str(), out, codecArgs);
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
