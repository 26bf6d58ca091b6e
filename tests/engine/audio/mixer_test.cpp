/*
 * Drives the software mixer directly, without an audio device: commands go in through apply(),
 * mix() fills an interleaved stereo buffer, and take_finished() hands back the voices that ran
 * out. Buffers are counted in frames of two samples, so out[2] is the left sample of the second
 * frame. The last test puts MixerLink in between, which holds commands until the next render and
 * carries the ended ids back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/audio/detail/mixer.hpp"

using namespace engine::audio_detail;

namespace {

// Stereo frames from (left, right) pairs.
Samples stereo(std::vector<float> interleaved) {
    return std::make_shared<const std::vector<float>>(std::move(interleaved));
}

MixerCommand play(VoiceId id, Samples s, VoiceParams p = {}) {
    return {MixerCommand::Kind::Play, id, std::move(s), p};
}

// Asks for whole frames, so the result holds frames times CHANNELS samples; voices keep their
// position from one pull to the next.
std::vector<float> pull(Mixer& m, size_t frames) {
    std::vector<float> out(frames * Mixer::CHANNELS, 123.0f);  // stale data must be overwritten
    m.mix(out.data(), frames);
    return out;
}

// Taking the ids also clears them: a voice reported by one call does not show up in the next.
std::vector<VoiceId> finished(Mixer& m) {
    std::vector<VoiceId> ids;
    m.take_finished(ids);
    return ids;
}

}  // namespace

TEST(Mixer, SumsVoicesWithTheirGainsAndReportsEachEnd) {
    const std::vector<float> a = {0.4f, -0.4f, 0.2f, 0.6f, -1.0f, 0.8f};             // 3 frames
    const std::vector<float> b = {0.3f, 0.1f, -0.7f, 0.9f, 0.5f, -0.5f, 1.0f, 0.2f};  // 4 frames
    Mixer m;
    m.apply(play(1, stereo(a), {.volume = 0.25f}));
    m.apply(play(2, stereo(b), {.volume = 0.5f}));

    // Pulls past the end of both voices. Sample 0 is 0.25 * 0.4 + 0.5 * 0.3 = 0.25, sample 6 has
    // only the second voice left and is 0.5, and from sample 8 on there is silence.
    std::vector<float> out = pull(m, 6);
    for (size_t i = 0; i < out.size(); ++i) {
        float expected = (i < a.size() ? 0.25f * a[i] : 0.0f) + (i < b.size() ? 0.5f * b[i] : 0.0f);
        EXPECT_FLOAT_EQ(out[i], expected) << "sample " << i;
    }
    EXPECT_EQ(finished(m), (std::vector<VoiceId>{1, 2}));
    EXPECT_EQ(m.voice_count(), 0u);
}

TEST(Mixer, ClampsTheSumNotEachVoice) {
    Mixer m;
    m.apply(play(1, stereo({0.9f, -0.9f, 0.9f, -0.9f})));
    m.apply(play(2, stereo({0.9f, -0.9f, 0.9f, -0.9f})));
    // Cancels part of the first frame only. The second frame stays at 1.8 and -1.8 and is clamped
    // to the limits, whereas clamping after each added voice would give 0.1 for the first sample
    // instead of 0.9.
    m.apply(play(3, stereo({-0.9f, 0.9f, 0.0f, 0.0f})));
    std::vector<float> out = pull(m, 2);
    EXPECT_FLOAT_EQ(out[0], 0.9f);  // 0.9 + 0.9 - 0.9: over the limit only on the way
    EXPECT_FLOAT_EQ(out[1], -0.9f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], -1.0f);
}

TEST(Mixer, VolumesThatAreNotAPositiveNumberPlaySilentlyForTheirWholeLength) {
    for (float volume : {-0.3f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()}) {
        Mixer m;
        // Three frames long: after two the voice must still be running and after the third it is
        // reported, so a muted voice advances like an audible one.
        m.apply(play(7, stereo({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}), {.volume = volume}));
        for (float s : pull(m, 2)) EXPECT_EQ(s, 0.0f) << "volume " << volume;
        EXPECT_TRUE(finished(m).empty()) << "volume " << volume;
        pull(m, 1);
        EXPECT_EQ(finished(m), std::vector<VoiceId>{7}) << "volume " << volume;
    }
}

TEST(Mixer, EndsExactlyAfterItsFramesAcrossCallsUnlessLoopingPausedOrStopped) {
    const std::vector<float> ramp = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f, 0.5f, 0.5f};  // 5 frames
    Mixer m;
    m.apply(play(1, stereo(ramp)));
    m.apply(play(2, stereo(ramp), {.loop = true}));
    m.apply(play(3, stereo(ramp), {.paused = true}));
    m.apply(play(4, stereo(ramp)));
    // A stopped voice is dropped without being reported, so 4 appears in none of the finished
    // lists below.
    m.apply({MixerCommand::Kind::Stop, 4, nullptr, {}});
    pull(m, 3);
    EXPECT_TRUE(finished(m).empty());
    std::vector<float> out = pull(m, 3);  // voice 1 plays frames 3, 4; voice 2 plays 3, 4, 0
    // Both voices are at frame 3, giving 0.4 + 0.4, and then at frame 4, giving 0.5 + 0.5. In the
    // third frame voice 1 is over and voice 2 has wrapped to frame 0, leaving 0.1.
    EXPECT_FLOAT_EQ(out[0], 0.8f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[4], 0.1f);
    EXPECT_EQ(finished(m), std::vector<VoiceId>{1});

    // Unpausing resumes voice 3 from its first frame.
    m.apply({MixerCommand::Kind::Set, 3, nullptr, {}});
    // Voice 2 has played six frames of a five-frame loop and stands at frame 1 (0.2), while voice
    // 3 did not advance during its pause and adds frame 0 (0.1).
    out = pull(m, 1);
    EXPECT_FLOAT_EQ(out[0], 0.2f + 0.1f);
    EXPECT_EQ(m.voice_count(), 2u);
    pull(m, 100);
    EXPECT_EQ(finished(m), std::vector<VoiceId>{3});  // the looping voice never ends; 4 was stopped
}

TEST(Mixer, SpeedStepsThroughTheSamples) {
    Mixer m;
    // The read position goes 0, 1.5, 3, so the outputs are 0.0, the mean of 0.2 and 0.4, and 0.6.
    // The next position, 4.5, lies past the four frames, so the voice ends within this same pull.
    m.apply(play(1, stereo({0.0f, 0.0f, 0.2f, 0.2f, 0.4f, 0.4f, 0.6f, 0.6f}), {.speed = 1.5f}));
    std::vector<float> out = pull(m, 3);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.3f);  // halfway between frames 1 and 2
    EXPECT_FLOAT_EQ(out[4], 0.6f);
    EXPECT_EQ(finished(m), std::vector<VoiceId>{1});
}

TEST(MixerLink, CommandsReachTheMixerAtTheNextRenderAndEndsComeBack) {
    MixerLink link;
    Mixer m;
    // Sending only queues the command, so the mixer has no voice until render() passes it on.
    link.send(play(9, stereo({0.5f, 0.5f})));
    EXPECT_EQ(m.voice_count(), 0u);
    std::vector<float> out(4);
    // Renders two frames of a one-frame voice: the second is silent, and the end is already
    // available from the link afterwards.
    link.render(m, out.data(), 2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    std::vector<VoiceId> ended;
    link.take_finished(ended);
    EXPECT_EQ(ended, std::vector<VoiceId>{9});
}
