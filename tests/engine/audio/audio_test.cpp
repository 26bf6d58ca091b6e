#include <gtest/gtest.h>

#include "tests/support/test_dir.hpp"

#include <cmath>

#include "engine/audio/audio.hpp"
#include "engine/engine.hpp"
#include "tests/engine/audio/wav_fixture.hpp"

using namespace engine;
using namespace wav_fixture;

namespace {

const std::string DIR = test_support::test_dir("audio");

// A headless app with the null output, its assets read from DIR.
struct AudioApp {
    App app;
    AudioApp() {
        app.insert_resource(AssetServer(DIR));
        app.add_plugin(core_plugin);
        app.add_plugin(asset_plugin);
        app.add_plugin(audio_null_plugin);
        app.update();  // the first frame has no frame time
    }
    AssetServer& server() { return app.world.resource<AssetServer>(); }
    Assets<AudioSource>& sources() { return app.world.resource<Assets<AudioSource>>(); }
    double elapsed() { return app.world.resource<Time>().elapsed; }

    Handle<AudioSource> load(const std::string& name, const std::vector<uint8_t>& bytes) {
        write_file(DIR + "/" + name, bytes);
        Handle<AudioSource> h = server().load<AudioSource>(name);
        server().wait_idle();
        app.update();
        return h;
    }
    Entity spawn(Handle<AudioSource> h, PlaybackSettings s = PlaybackSettings::DESPAWN) {
        Entity e = app.world.spawn();
        app.world.insert(e, AudioPlayer{h});
        app.world.insert(e, s);
        return e;
    }
    // Seconds of frame time from the frame that first sees `e` (where its voice starts) to the
    // frame that despawns it, or -1 after `limit`.
    double lifetime(Entity e, double limit = 5.0) {
        app.update();
        double start = elapsed();
        while (elapsed() - start < limit) {
            app.update();
            if (!app.world.alive(e)) return elapsed() - start;
        }
        return -1.0;
    }
};

constexpr double FRAME = 1.0 / 60.0;

}  // namespace

TEST(AudioDecode, ConvertsEveryCommonWavFormatToTheMixerFormat) {
    struct Case {
        const char* name;
        Format format;
    };
    const Case cases[] = {
        {"u8 mono 22050", {1, 1, 22050, 8}},      {"s16 mono 44100", {1, 1, 44100, 16}},
        {"s16 stereo 48000", {1, 2, 48000, 16}},  {"s24 mono 48000", {1, 1, 48000, 24}},
        {"s32 stereo 44100", {1, 2, 44100, 32}},  {"f32 mono 16000", {3, 1, 16000, 32}},
        {"f32 stereo 96000", {3, 2, 96000, 32}},
    };
    for (const Case& c : cases) {
        const uint32_t frames = c.format.rate / 4;  // a quarter of a second
        std::string error;
        std::optional<AudioSource> src = decode_wav(make_wav(c.format, frames, 0.5), error);
        ASSERT_TRUE(src) << c.name << ": " << error;
        EXPECT_NEAR(src->duration_secs(), 0.25, 0.002) << c.name;
        const std::vector<float>& s = *src->samples;
        size_t mid = src->frames() / 2 * AUDIO_CHANNELS;
        EXPECT_NEAR(s[mid], 0.5f, 0.01f) << c.name;  // mono reaches both channels at its level
        EXPECT_NEAR(s[mid + 1], 0.5f, 0.01f) << c.name;
    }
}

// One frame at 96 kHz converts to no frame at all: refused before anything is copied (copying
// into the empty result was undefined). A header declaring a 3.4 GB data chunk in a file of a
// few bytes is refused before SDL would allocate it.
TEST(AudioDecode, EmptyConversionsAndChunksLargerThanTheFileAreRefused) {
    std::vector<uint8_t> huge = make_wav({}, 2);
    huge[40] = huge[41] = huge[42] = huge[43] = 0xCC;  // the data chunk's size
    std::vector<uint8_t> huge_fmt = make_wav({}, 2);
    huge_fmt[16] = huge_fmt[17] = huge_fmt[18] = huge_fmt[19] = 0xFF;  // the fmt chunk's size
    std::vector<uint8_t> headless(huge.begin() + 8, huge.end());  // SDL reads one from "WAVE" on
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"one frame at 96 kHz", make_wav({1, 1, 96000, 16}, 1), "no sample frames"},
        {"3.4 GB data chunk", huge, "declares a 'data' chunk of 3435973836 bytes, more than the whole file's 48"},
        {"4 GB fmt chunk", huge_fmt, "declares a 'fmt ' chunk of 4294967295 bytes"},
        {"no RIFF header, 3.4 GB data chunk", headless, "declares a 'data' chunk of 3435973836 bytes"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decode_wav(c.bytes, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(AudioLoad, MalformedFilesAreEmptyHandlesWithOneLineEach) {
    std::vector<uint8_t> good = make_wav({}, 480);
    std::vector<uint8_t> no_data = make_wav({}, 0);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 0x1f, 0x15, 0xc4, 0x89};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"truncated.wav", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"no_data.wav", no_data},
        {"picture.wav", png},
        {"empty.wav", {}},
    };
    AudioApp a;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        Handle<AudioSource> h = a.load(c.name, c.bytes);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(std::string("assets: ") + c.name + ": ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(a.server().load_state(h), LoadState::Failed) << c.name;
        EXPECT_EQ(a.sources().get(h), nullptr) << c.name;

        // Playing it still spawns a sound entity; it can never end, so it goes at once.
        Entity e = a.spawn(h);
        a.app.update();
        EXPECT_FALSE(a.app.world.alive(e)) << c.name;
    }
}

TEST(AudioPlayback, DespawnModeEntityGoesAfterItsSoundsLength) {
    AudioApp a;
    Handle<AudioSource> h = a.load("quarter.wav", make_wav({1, 1, 44100, 16}, 44100 / 4));
    ASSERT_NE(a.sources().get(h), nullptr);
    for (float volume : {1.0f, -0.3f}) {  // a negative volume plays, silently, all the same
        PlaybackSettings s = PlaybackSettings::DESPAWN;
        s.volume = volume;
        Entity e = a.spawn(h, s);
        EXPECT_NEAR(a.lifetime(e), 0.25, FRAME + 1e-6) << "volume " << volume;
    }

    // At a low frame rate too: the end falls within the frame that passes it.
    a.app.world.resource<TimeSource>().manual_delta = 0.1f;
    EXPECT_NEAR(a.lifetime(a.spawn(h)), 0.3, 1e-4);
}

TEST(AudioPlayback, AVoiceWaitsForItsDataAndOtherModesKeepTheEntity) {
    AudioApp a;
    Handle<AudioSource> quarter{next_asset_id()};  // data not there yet
    Entity despawn = a.spawn(quarter);
    Entity once = a.spawn(quarter, {});
    Entity loop = a.spawn(quarter, {.mode = PlaybackMode::Loop});
    Entity paused = a.spawn(quarter, {.mode = PlaybackMode::Despawn, .paused = true});
    for (int i = 0; i < 30; ++i) a.app.update();
    EXPECT_TRUE(a.app.world.alive(despawn));

    std::string error;
    a.sources().insert(quarter, *decode_wav(make_wav({}, 48000 / 4), error));
    EXPECT_NEAR(a.lifetime(despawn), 0.25, FRAME + 1e-6);
    EXPECT_TRUE(a.app.world.alive(once));
    EXPECT_TRUE(a.app.world.alive(loop));
    EXPECT_TRUE(a.app.world.alive(paused));

    // Unpausing lets it run its whole length from there.
    a.app.world.get<PlaybackSettings>(paused)->paused = false;
    EXPECT_NEAR(a.lifetime(paused), 0.25, FRAME + 1e-6);
    EXPECT_TRUE(a.app.world.alive(loop));
}
