// Tags: title, artist and album from each container's own tags, as UTF-8.
#include "engine_test.h"

using namespace enginetest;

namespace {

std::string tagOf(HSTREAM h, DWORD which) {
    char text[256];
    const DWORD length = BASS_ChannelGetTag(h, which, text, sizeof text);
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

TEST_F(EngineTest, TagsOfEachContainerAndOfAnUntaggedFile) {
    start(false);
    const std::string tags = " -metadata title='Título ñ' -metadata artist='Artista'"
                             " -metadata album='Álbum'";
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
        EXPECT_EQ(tagOf(h, BASS_TAG_STREAM_TITLE), "") << name;
        BASS_StreamFree(h);
        EXPECT_EQ(BASS_ChannelGetTag(h, BASS_TAG_TITLE, nullptr, 0), 0u) << "released";
    }

    testsupport::makeTone(dir / "plain.mp3", 1, 440);
    const HSTREAM plain = openFile(dir / "plain.mp3");
    for (DWORD which : {BASS_TAG_TITLE, BASS_TAG_ARTIST, BASS_TAG_ALBUM, DWORD(99)})
        EXPECT_EQ(tagOf(plain, which), "") << which;

    // A buffer too small gets what fits and its end; the length is the whole tag's.
    testsupport::makeTone(dir / "long.ogg", 1, 440, "-c:a libvorbis -metadata title=abcdefgh");
    const HSTREAM h = openFile(dir / "long.ogg");
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(BASS_ChannelGetTag(h, BASS_TAG_TITLE, small, sizeof small), 8u);
    EXPECT_STREQ(small, "abc");
}

} // namespace
