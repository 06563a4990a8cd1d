// Tags: title, artist and album from each container's own tags, as UTF-8.
#include "engine_test.h"

using namespace enginetest;

namespace {

// The length check holds only when the whole tag fits in the buffer, since the length returned is
// the whole tag's even when it is cut (see the small buffer below), so every tag read here must
// stay under 256 bytes.
std::string tagOf(HSTREAM h, DWORD which) {
    char text[256];
    const DWORD length = BASS_ChannelGetTag(h, which, text, sizeof text);
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

// Each container is written with the same three tags, whose accented letters show whether the text
// comes back as UTF-8; then an untagged file and an undersized buffer are checked on one stream
// each.
TEST_F(EngineTest, TagsOfEachContainerAndOfAnUntaggedFile) {
    start(false);
    const std::string tags = " -metadata title='Título ñ' -metadata artist='Artista'"
                             " -metadata album='Álbum'";
    // Most containers follow from the file name's extension; "-f oga" and "-f mp4" name theirs
    // outright, so FLAC in Ogg and AAC in MP4 are the containers tested.
    for (const auto& [name, codec] : {std::pair{"t.mp3", "-c:a libmp3lame -b:a 128k"},
                                      {"t.ogg", "-c:a libvorbis -q:a 4"},
                                      {"t.wma", "-c:a wmav2 -b:a 128k"},
                                      {"t.wav", "-c:a pcm_s16le"},
                                      {"t.flac", "-c:a flac"},
                                      {"t.opus", "-c:a libopus"},
                                      {"t.oga", "-c:a flac -f oga"},
                                      {"t.m4a", "-c:a aac -f mp4"},
                                      {"t.aiff", "-c:a pcm_s16be -write_id3v2 1"},
                                      {"t.wv", "-c:a wavpack"}}) {
        testsupport::makeTone(dir / name, 1, 440, codec + tags);
        const HSTREAM h = openFile(dir / name);
        ASSERT_NE(h, 0u) << name;
        EXPECT_EQ(tagOf(h, BASS_TAG_TITLE), "Título ñ") << name;
        EXPECT_EQ(tagOf(h, BASS_TAG_ARTIST), "Artista") << name;
        EXPECT_EQ(tagOf(h, BASS_TAG_ALBUM), "Álbum") << name;
        // A file's tags give no stream title, so this kind reads as empty for every container.
        EXPECT_EQ(tagOf(h, BASS_TAG_STREAM_TITLE), "") << name;
        BASS_StreamFree(h);
        // Once freed, the handle yields a length of 0 even with no buffer to fill.
        EXPECT_EQ(BASS_ChannelGetTag(h, BASS_TAG_TITLE, nullptr, 0), 0u) << "released";
    }

    testsupport::makeTone(dir / "plain.mp3", 1, 440);
    const HSTREAM plain = openFile(dir / "plain.mp3");
    // A kind with nothing behind it, here 99, reads as empty just as the absent title, artist and
    // album do.
    for (DWORD which : {BASS_TAG_TITLE, BASS_TAG_ARTIST, BASS_TAG_ALBUM, DWORD(99)})
        EXPECT_EQ(tagOf(plain, which), "") << which;

    // A buffer too small gets what fits and its end; the length is the whole tag's.
    testsupport::makeTone(dir / "long.ogg", 1, 440, "-c:a libvorbis -metadata title=abcdefgh");
    const HSTREAM h = openFile(dir / "long.ogg");
    // The x's would still show if nothing ended the text, so EXPECT_STREQ catches a missing
    // terminator: "abcdefgh" into 4 bytes leaves "abc" and its end, and the call returns 8.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(BASS_ChannelGetTag(h, BASS_TAG_TITLE, small, sizeof small), 8u);
    EXPECT_STREQ(small, "abc");
}

// ReplayGain figures from each kind of tag, as plain decimals; Opus's R128
// gains on ReplayGain's scale (5 dB louder than their -23 LUFS).
TEST_F(EngineTest, ReplayGainFiguresOfEachTagKind) {
    start(false);
    // The keys mix letter cases and the gains carry units and a sign, so "+1.5 dB" is expected
    // back as "1.5" and "-6.02 dB" as "-6.02".
    const std::string rg = " -metadata REPLAYGAIN_TRACK_GAIN='-6.02 dB'"
                           " -metadata REPLAYGAIN_TRACK_PEAK=0.988547"
                           " -metadata replaygain_album_gain='+1.5 dB'"
                           " -metadata REPLAYGAIN_ALBUM_PEAK=1.2";
    // An empty expected string means the figure must read as empty: absent, or not a number.
    struct Case {
        const char* file;
        std::string codec;
        const char* trackGain;
        const char* trackPeak;
        const char* albumGain;
        const char* albumPeak;
    };
    // The album figure follows the same sum: 384 / 256 = 1.5 dB, plus 5 dB, gives "6.5"; R128
    // gives no peaks, so those stay empty.
    const Case cases[] = {
        {"id3v2-txxx.mp3", "-c:a libmp3lame" + rg, "-6.02", "0.988547", "1.5", "1.2"},
        {"vorbis-comment.flac", "-c:a flac" + rg, "-6.02", "0.988547", "1.5", "1.2"},
        {"vorbis-comment.ogg", "-c:a libvorbis" + rg, "-6.02", "0.988547", "1.5", "1.2"},
        {"apev2.wv", "-c:a wavpack" + rg, "-6.02", "0.988547", "1.5", "1.2"},
        {"mp4-keys.m4a", "-c:a aac -movflags use_metadata_tags" + rg, "-6.02", "0.988547", "1.5",
         "1.2"},
        // -1280 / 256 = -5 dB at -23 LUFS: 0 dB at ReplayGain's reference.
        {"r128.opus", "-c:a libopus -metadata R128_TRACK_GAIN=-1280 -metadata R128_ALBUM_GAIN=384",
         "0", "", "6.5", ""},
        // ReplayGain's own tags win over R128's.
        {"both.opus", "-c:a libopus -metadata R128_TRACK_GAIN=-1280" + rg, "-6.02", "0.988547",
         "1.5", "1.2"},
        {"damaged.flac",
         "-c:a flac -metadata REPLAYGAIN_TRACK_GAIN=loud -metadata REPLAYGAIN_TRACK_PEAK=nan", "",
         "", "", ""},
        {"damaged-r128.opus", "-c:a libopus -metadata R128_TRACK_GAIN=12.5", "", "", "", ""},
        {"untagged.mp3", "-c:a libmp3lame", "", "", "", ""},
    };
    // Each case writes its own half-second tone and frees its stream before the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::makeTone(dir / c.file, 0.5, 440, c.codec);
        const HSTREAM h = openFile(dir / c.file);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(tagOf(h, BASS_TAG_TRACK_GAIN), c.trackGain);
        EXPECT_EQ(tagOf(h, BASS_TAG_TRACK_PEAK), c.trackPeak);
        EXPECT_EQ(tagOf(h, BASS_TAG_ALBUM_GAIN), c.albumGain);
        EXPECT_EQ(tagOf(h, BASS_TAG_ALBUM_PEAK), c.albumPeak);
        BASS_StreamFree(h);
    }
}

} // namespace
