// Audio fixtures are made at test time with the ffmpeg command; none is committed.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command; returns its exit status.
int run(const std::string& command);
// Runs a shell command; returns what it wrote to stdout, trailing newlines and
// spaces trimmed.
std::string shell(const std::string& command);

// Runs ffmpeg with the input arguments `input` and writes `out`, encoded by
// the ffmpeg arguments `codecArgs`, or when empty by the kind its extension
// names (.mp3, .ogg, .wma, .flac, .opus, .oga, .m4a, .m4b, .aac, .aif, .aiff,
// .wv, .mpc; anything else as 16-bit WAV). Fails the calling test when it fails.
void encode(const std::string& input, const std::filesystem::path& out,
            const std::string& codecArgs = "");

// Writes a stereo sine tone of `seconds` at `hz` to `out`, encoded by the
// ffmpeg arguments `codecArgs` (for example "-c:a libmp3lame -b:a 128k").
// The codec is picked from the extension when `codecArgs` is empty (see encode).
// Fails the calling test (ADD_FAILURE) when ffmpeg fails.
void makeTone(const std::filesystem::path& out, double seconds, int hz = 440,
              const std::string& codecArgs = "");

// Writes `bytes` to `out`.
void writeFile(const std::filesystem::path& out, const std::string& bytes);
std::string readFile(const std::filesystem::path& in);

} // namespace testsupport
