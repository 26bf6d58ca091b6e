#include "engine/audio/audio.hpp"

#include <SDL.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "engine/app/app.hpp"
#include "engine/app/startup_tuning.hpp"
#include "engine/audio/detail/mixer.hpp"
#include "engine/core/core.hpp"

namespace engine {

namespace {

using audio_detail::Mixer;
using audio_detail::MixerCommand;
using audio_detail::MixerLink;
using audio_detail::VoiceId;
using audio_detail::VoiceParams;

constexpr int DEVICE_BUFFER_FRAMES = 1024;  // about 21 ms at 48 kHz

// Where mixed sound goes. With a device, `mixer` belongs to SDL's audio thread from the moment
// the device is unpaused until it is closed; without one the main thread renders into `scratch`
// and throws it away, which keeps voices on the same clock as the game.
//
// Finding and opening a device is slow, so the `opener` thread does it beside the making of the
// window and the first frame (see engine/app/startup_tuning.hpp). Until the device is open the
// null output keeps the voices going; the main thread then unpauses the device, which hands
// the mixer over.
struct AudioOutput {
    MixerLink link;
    Mixer mixer;
    SDL_AudioDeviceID device = 0;   // playing; set and read on the main thread only
    std::thread opener;
    std::atomic<bool> opened{false};  // the opener is done; `pending` and `subsystem` are set
    SDL_AudioDeviceID pending = 0;    // opened, still paused
    bool subsystem = false;
    double carry_frames = 0.0;
    std::vector<float> scratch;

    AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    ~AudioOutput() {
        if (opener.joinable()) opener.join();
        if (!device) device = pending;
        if (device) SDL_CloseAudioDevice(device);  // waits for the callback to return
        if (subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // On the main thread: once the opener is done, the device starts pulling from the mixer.
    void take_device() {
        if (device || !pending || !opened.load(std::memory_order_acquire)) return;
        device = pending;
        SDL_PauseAudioDevice(device, 0);
    }
};
using OutputRes = std::shared_ptr<AudioOutput>;

void audio_callback(void* user, Uint8* stream, int len) {
    auto* out = static_cast<AudioOutput*>(user);
    out->link.render(out->mixer, reinterpret_cast<float*>(stream),
                     size_t(len) / (sizeof(float) * AUDIO_CHANNELS));
}

bool open_device(AudioOutput& out, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = AUDIO_SAMPLE_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(AUDIO_CHANNELS);
    want.samples = Uint16(DEVICE_BUFFER_FRAMES);
    want.callback = audio_callback;
    want.userdata = &out;
    // No allowed changes: SDL converts to whatever the hardware takes, so the mixer's format holds.
    out.pending = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!out.pending) {
        const char* driver = SDL_GetCurrentAudioDriver();
        error = std::string(driver ? driver : "unknown") + " driver: " + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    out.subsystem = true;
    return true;
}

// On the opener thread.
void find_device(AudioOutput* out) {
    std::string why;
    if (open_device(*out, why)) return;
    // Machines without a sound card: ALSA initialises but no device opens. The dummy driver
    // consumes sound in real time, so playback still ends when it should.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    std::string dummy_why;
    bool dummy = open_device(*out, dummy_why);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);  // only read when the subsystem starts; only audio reads it
    if (dummy) {
        std::fprintf(stderr, "audio: no sound device (%s); playing silently\n", why.c_str());
    } else {
        std::fprintf(stderr, "audio: no sound device (%s) and no dummy driver (%s); playing silently\n",
                     why.c_str(), dummy_why.c_str());
    }
}

OutputRes open_output() {
    auto out = std::make_shared<AudioOutput>();
    out->opener = start_beside_startup([o = out.get()] {
        find_device(o);
        o->opened.store(true, std::memory_order_release);
        SDL_TLSCleanup();  // SDL's error message for this thread, which SDL did not start
    });
    return out;
}

// What the engine remembers of each sound entity.
struct Tracked {
    VoiceId voice = 0;
    VoiceParams sent;
    bool ended = false;  // finished, or never playable
};
struct AudioVoices {
    std::unordered_map<uint64_t, Tracked> by_entity;  // Entity::bits()
    std::unordered_map<VoiceId, Entity> by_voice;
    std::vector<VoiceId> finished;
    VoiceId next = 1;
};

VoiceParams voice_params(const PlaybackSettings& s) {
    return {s.volume, s.speed, s.paused, s.mode == PlaybackMode::Loop};
}
bool same_params(const VoiceParams& a, const VoiceParams& b) {
    // Bitwise, so that a NaN volume is not sent again every frame.
    return std::bit_cast<uint32_t>(a.volume) == std::bit_cast<uint32_t>(b.volume) &&
           std::bit_cast<uint32_t>(a.speed) == std::bit_cast<uint32_t>(b.speed) && a.paused == b.paused &&
           a.loop == b.loop;
}

void advance_null_output(AudioOutput& out, float delta) {
    if (!(delta > 0.0f)) return;
    double frames = double(delta) * AUDIO_SAMPLE_RATE + out.carry_frames;
    double whole = std::floor(frames);
    out.carry_frames = frames - whole;
    out.scratch.resize(size_t(whole) * AUDIO_CHANNELS);
    out.link.render(out.mixer, out.scratch.data(), size_t(whole));
}

bool never_loads(Handle<AudioSource> h, const AssetServer* server) {
    return !h.is_valid() || (server && server->load_state(h) == LoadState::Failed);
}

// Starts voices for new sound entities, forwards changed settings, stops voices whose entity
// went, and despawns Despawn-mode entities whose sound has ended.
void audio_play(OptRes<Time> time, Res<Assets<AudioSource>> sources, OptRes<AssetServer> server,
                ResMut<OutputRes> output, Local<AudioVoices> voices,
                Query<EntityId, Read<AudioPlayer>, Opt<PlaybackSettings>> players, Commands commands) {
    AudioOutput& out = **output;
    out.take_device();
    // The null output first plays the frame that has just passed, so a voice started this frame
    // counts its time from now on.
    if (!out.device && time) advance_null_output(out, time->delta);

    const PlaybackSettings defaults;
    auto settings_of = [&](const PlaybackSettings* s) -> const PlaybackSettings& { return s ? *s : defaults; };
    auto end_entity = [&](Entity e, const PlaybackSettings& s) {
        if (s.mode == PlaybackMode::Despawn) commands.entity(e).despawn_recursive();
    };

    voices->finished.clear();
    out.link.take_finished(voices->finished);
    for (VoiceId id : voices->finished) {
        auto v = voices->by_voice.find(id);
        if (v == voices->by_voice.end()) continue;
        Entity e = v->second;
        voices->by_voice.erase(v);
        voices->by_entity[e.bits()].ended = true;
        if (auto item = players.get(e)) end_entity(e, settings_of(std::get<2>(*item)));
    }

    for (auto it = voices->by_entity.begin(); it != voices->by_entity.end();) {
        Entity e{uint32_t(it->first), uint32_t(it->first >> 32)};
        if (players.contains(e)) {
            ++it;
            continue;
        }
        if (!it->second.ended) {
            out.link.send({MixerCommand::Kind::Stop, it->second.voice, nullptr, {}});
            voices->by_voice.erase(it->second.voice);
        }
        it = voices->by_entity.erase(it);
    }

    for (auto [e, player, maybe_settings] : players) {
        const PlaybackSettings& s = settings_of(maybe_settings);
        VoiceParams params = voice_params(s);
        if (auto t = voices->by_entity.find(e.bits()); t != voices->by_entity.end()) {
            if (!t->second.ended && !same_params(params, t->second.sent)) {
                out.link.send({MixerCommand::Kind::Set, t->second.voice, nullptr, params});
                t->second.sent = params;
            }
            continue;
        }
        if (const AudioSource* source = sources->get(player.source)) {
            VoiceId id = voices->next++;
            out.link.send({MixerCommand::Kind::Play, id, source->samples, params});
            voices->by_entity[e.bits()] = Tracked{id, params, false};
            voices->by_voice[id] = e;
        } else if (never_loads(player.source, server.get())) {
            voices->by_entity[e.bits()] = Tracked{0, params, true};
            end_entity(e, s);
        }
    }
}

void install(App& app, OutputRes output) {
    app.add_plugin(asset_plugin);
    if (!app.world.has_resource<Assets<AudioSource>>()) app.insert_resource(Assets<AudioSource>{});
    app.world.resource<AssetServer>().register_loader<AudioSource>(
        "wav", [](const std::vector<uint8_t>& bytes, LoadContext&, std::string& error) {
            return decode_wav(bytes, error);
        });
    app.insert_resource(std::move(output));
    app.add_systems(Stage::PostUpdate, SYSTEM(audio_play));
}

}  // namespace

void audio_plugin(App& app) {
    if (app.world.has_resource<OutputRes>()) return;
    install(app, open_output());
}

bool audio_device_playing(const World& world) {
    const OutputRes* output = world.resource_ptr<OutputRes>();
    return output && *output && (*output)->device != 0;
}

uint64_t audio_frames_mixed(const World& world) {
    const OutputRes* output = world.resource_ptr<OutputRes>();
    return output && *output ? (*output)->link.frames_mixed() : 0;
}

void audio_null_plugin(App& app) {
    if (app.world.has_resource<OutputRes>()) return;
    install(app, std::make_shared<AudioOutput>());
}

}  // namespace engine
