// The thirteen sounds, synthesised from a fixed-seed noise generator, tones and envelopes:
// 16-bit PCM mono at 44.1 kHz, each normalised to its own peak below full scale (a soft step,
// loud shots) and faded out over its last milliseconds so it never ends on a click.
#include "assetgen.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace assetgen {
namespace {

constexpr int SAMPLE_RATE = 44100;
// One full turn in radians. Phases and filter coefficients are both worked out in radians per
// sample from it.
constexpr double TAU = 2.0 * std::numbers::pi;
constexpr double END_FADE_S = 0.005;

// xorshift32: small, fast and the same on every platform.
class Noise {
public:
    // A zero state would stay zero through every shift and xor, so a zero seed is swapped for a
    // fixed nonzero one.
    explicit Noise(std::uint32_t seed) : state_(seed != 0 ? seed : 0x9e3779b9u) {}
    double next() {  // uniform in [-1, 1)
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Dropping the low 8 bits leaves 0 to 16777215. Dividing by 2^23 gives 0 to just under 2,
        // and subtracting 1 centres that on zero.
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// One-pole smoother that keeps its last output. Each signal needs its own instance, called once
// per sample. Subtracting its output from the input leaves the high frequencies, which is how the
// clicks and cracks are made.
class LowPass {
public:
    double operator()(double x, double cutoff_hz) {
        // The coefficient is recomputed on each call, so the cutoff can sweep while the filter
        // runs. At 400 Hz it is about 0.055 (heavy smoothing), at 8000 Hz about 0.68.
        const double a = 1.0 - std::exp(-TAU * cutoff_hz / SAMPLE_RATE);
        y_ += a * (x - y_);
        return y_;
    }

private:
    double y_ = 0.0;
};

// Phase-accumulating oscillator, so frequency sweeps stay continuous.
class Osc {
public:
    double sine(double hz) { return std::sin(advance(hz)); }
    // Band-limited enough for these pitches: the first few harmonics at 1/k.
    double buzz(double hz, int harmonics) {
        const double p = advance(hz);
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k) {
            // Harmonics use whole multiples of the phase, so wrapping the phase by one turn shifts
            // each of them by whole turns and leaves no jump.
            v += std::sin(k * p) / k;
        }
        return v;
    }

private:
    // Returns the phase from before the step, so an oscillator starts at sin(0) = 0. Each call
    // moves it on by exactly one sample; calling twice per sample would double the pitch.
    double advance(double hz) {
        const double p = phase_;
        phase_ = std::fmod(phase_ + TAU * hz / SAMPLE_RATE, TAU);
        return p;
    }
    double phase_ = 0.0;
};

// Linear rise from 0 to 1 over the attack, then a fall by a factor of e every tau seconds. With
// attack 0.001 and tau 0.06, the level at t = 0.061 is about 0.37. A negative t would give a
// negative level, so delayed sounds test their local time first.
double decay(double t, double attack, double tau) {
    return t < attack ? t / attack : std::exp(-(t - attack) / tau);
}
// Glides exponentially from one value towards another without quite reaching it. From 6000 to 1200
// with tau 0.03, the value at t = 0.03 is 1200 + 4800 * 0.37, about 2970.
double sweep(double t, double from, double to, double tau) {
    return to + (from - to) * std::exp(-t / tau);
}

using Synth = std::function<double(double t)>;

// Calls the synth once per sample in rising time order. The synths carry filter, noise and phase
// state between calls, so skipping, repeating or reordering samples would change the sound. The
// duration must not be negative.
std::vector<double> render(double seconds, const Synth& synth) {
    const auto n = static_cast<std::size_t>(seconds * SAMPLE_RATE);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Time comes from the index rather than a running sum, so rounding errors do not build up.
        out[i] = synth(static_cast<double>(i) / SAMPLE_RATE);
    }
    return out;
}

// Filled by position in sound_files(), so reordering these fields would silently mix up the values
// there. Times are in seconds and the _hz fields in hertz.
struct GunshotShape {
    double seconds;
    double noise_tau;    // decay of the blast
    double bright_hz;    // low-pass cutoff at the crack...
    double dull_hz;      // ...falling to this
    double boom_from_hz;
    double boom_to_hz;
    double boom_tau;
    double boom_level;
    std::uint32_t seed;
};

// Sums three layers: a very short high-passed crack, a noise blast whose cutoff falls as it fades,
// and a sine boom sliding down in pitch.
std::vector<double> gunshot(const GunshotShape& s) {
    Noise noise(s.seed);
    LowPass lp, body;
    Osc boom;
    // The closure holds its own copies of the noise, filters and oscillator, and mutable lets them
    // advance from one sample to the next.
    return render(s.seconds, [=](double t) mutable {
        // Drawn once per sample and shared, so the crack and the blast are shaped from the same
        // noise.
        const double n = noise.next();
        const double crack = (n - body(n, 400.0)) * std::exp(-t / 0.004);
        const double blast = lp(n, sweep(t, s.bright_hz, s.dull_hz, 0.03)) * decay(t, 0.001, s.noise_tau);
        const double low = boom.sine(sweep(t, s.boom_from_hz, s.boom_to_hz, 0.05)) *
                           decay(t, 0.002, s.boom_tau) * s.boom_level;
        // Only the ratio between the layers matters here, because encode_wav() rescales the whole
        // sound to its peak.
        return 0.6 * crack + blast * 4.0 + low;
    });
}

// A falling sine with a noise click on top. A positive ping_hz selects the brighter variant, with
// a high-passed click and a short ring at that pitch; zero gives a dull low-passed click and no
// ring.
std::vector<double> thump(double seconds, double from_hz, double to_hz, double tau,
                          double click_level, double ping_hz, std::uint32_t seed) {
    Noise noise(seed);
    LowPass lp;
    Osc body, ping;
    return render(seconds, [=](double t) mutable {
        const double n = noise.next();
        const double click = (ping_hz > 0.0 ? n - lp(n, 1500.0) : lp(n, 1200.0)) *
                             std::exp(-t / 0.006) * click_level;
        const double ring = ping_hz > 0.0 ? ping.sine(ping_hz) * decay(t, 0.001, 0.035) * 0.45 : 0.0;
        return body.sine(sweep(t, from_hz, to_hz, 0.04)) * decay(t, 0.003, tau) + click + ring;
    });
}

std::vector<double> hurt() {
    Osc voice, vibrato;
    LowPass formant;
    Noise breath(0x48555254u);
    return render(0.42, [=](double t) mutable {
        const double pitch = sweep(t, 150.0, 100.0, 0.25) * (1.0 + 0.03 * vibrato.sine(7.0));
        // Stays 0 until 0.25 s and reaches 1 at 0.42 s, the full length, so the cosine below
        // brings the voice smoothly to silence at the end. Changing the duration means changing
        // these numbers too.
        const double release = std::clamp((t - 0.25) / 0.17, 0.0, 1.0);
        const double env = std::min(t / 0.03, 1.0) * (0.5 + 0.5 * std::cos(std::numbers::pi * release));
        return (formant(voice.buzz(pitch, 10), 800.0) * 2.0 + 0.05 * breath.next()) * env;
    });
}

std::vector<double> enemy_death() {
    Osc groan, thud;
    LowPass lp, dirt;
    Noise noise(0x44454144u);
    return render(0.95, [=](double t) mutable {
        const double fall = lp(groan.buzz(sweep(t, 230.0, 55.0, 0.22), 6), 700.0) * 1.5 *
                            decay(t, 0.01, 0.25);
        const double tt = t - 0.45;  // the body hits the ground
        // Noise is drawn before the impact as well, but the thud oscillator and dirt filter first
        // run when tt reaches 0, so both start from rest at that moment.
        const double n = noise.next();
        const double hit = tt < 0.0 ? 0.0
                                    : (thud.sine(sweep(tt, 90.0, 40.0, 0.05)) * 1.2 +
                                       dirt(n, 350.0) * 3.0) * decay(tt, 0.002, 0.07);
        return fall + hit;
    });
}

std::vector<double> pickup() {
    Osc low, high;
    return render(0.32, [=](double t) mutable {
        const double first = low.buzz(900.0 * std::pow(2.2, t / 0.12), 2) * decay(t, 0.004, 0.06);
        const double tt = t - 0.1;  // a second, higher chirp on top of the first
        // This oscillator already runs while muted, so its phase at 0.1 s is arbitrary; the 4 ms
        // attack below hides the entry. Its pitch is 1760 Hz at that moment and 1.5 times that 0.1
        // s later.
        const double second = high.buzz(1760.0 * std::pow(1.5, tt / 0.1), 2);
        return first + (tt < 0.0 ? 0.0 : second * decay(tt, 0.004, 0.07));
    });
}

std::vector<double> empty_click() {
    Noise noise(0x454d5054u);
    LowPass lp;
    Osc tick;
    return render(0.07, [=](double t) mutable {
        const double n = noise.next();
        const double hp = n - lp(n, 2500.0);
        // A second, quieter click 28 ms after the first. It reuses the same noise and tick, only
        // under a new envelope.
        const double second = t < 0.028 ? 0.0 : std::exp(-(t - 0.028) / 0.0025) * 0.6;
        return (hp + 0.5 * tick.sine(3200.0)) * (std::exp(-t / 0.002) + second);
    });
}

std::vector<double> step() {
    Noise noise(0x53544550u);
    LowPass lp, lp2;
    Osc body;
    return render(0.14, [=](double t) mutable {
        // Two low-pass filters in series cut the highs more steeply than one, leaving a muffled
        // scuff.
        const double n = lp2(lp(noise.next(), 700.0), 900.0);
        return (n * 4.0 + 0.3 * body.sine(85.0)) * decay(t, 0.006, 0.03);
    });
}

struct Note {
    double start;
    double hz;
    double tau;
};

std::vector<double> phrase(double seconds, std::vector<Note> notes, double bend) {
    return render(seconds, [=](double t) {
        double v = 0.0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const double tt = t - notes[i].start;
            if (tt < 0.0) {
                continue;
            }
            // Only the last note bends, so the phrase ends drooping (or not at all).
            const double hz = notes[i].hz * (i + 1 == notes.size() ? std::exp(bend * tt) : 1.0);
            // Phase is computed from the time since the note began, so each note starts at sin(0)
            // and overlapping notes need no stored oscillator state.
            const double p = TAU * hz * tt;
            v += (std::sin(p) + 0.3 * std::sin(2.0 * p) + 0.12 * std::sin(3.0 * p)) *
                 decay(tt, 0.01, notes[i].tau);
        }
        return v;
    });
}

// Finds the loudest sample, scales everything so that it lands on peak, then writes the 44-byte
// header and the samples as little-endian bytes whatever the host's byte order.
std::vector<std::uint8_t> encode_wav(std::vector<double> samples, double peak) {
    double max_abs = 0.0;
    for (const double s : samples) {
        max_abs = std::max(max_abs, std::abs(s));
    }
    // A silent or empty input gets gain 0 instead of a division by zero.
    const double gain = max_abs > 0.0 ? peak / max_abs : 0.0;
    const auto fade = static_cast<std::size_t>(END_FADE_S * SAMPLE_RATE);
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + data_bytes);
    const auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xffu));
        }
    };
    const auto tag = [&out](const char* t) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(t[i]));
        }
    };
    tag("RIFF");
    // Counts the bytes after this field: 4 for WAVE, 24 for the format chunk and 8 for the data
    // chunk's header make 36, plus the samples.
    put(36 + data_bytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(SAMPLE_RATE, 4);
    // Bytes per second, then bytes per sample frame, then bits per sample. All three follow from
    // 16-bit mono and must change together with it.
    put(SAMPLE_RATE * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(data_bytes, 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t left = samples.size() - i;
        // With fade = 220, the factor falls from 219/220 to 1/220 on the last sample.
        const double tail = left < fade ? static_cast<double>(left) / static_cast<double>(fade) : 1.0;
        const double v = std::clamp(samples[i] * gain * tail, -1.0, 1.0);
        // Scaling by 32767 keeps both extremes inside 16 bits. A value of -0.5 rounds to -16384
        // and is stored as the bytes 00 C0.
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))), 2);
    }
    return out;
}

}  // namespace

std::vector<DataFile> sound_files() {
    struct Sound {
        const char* path;
        double peak;
        std::vector<double> samples;
    };
    const std::vector<Sound> sounds{
        {"audio/shot_pistol.wav", 0.85, gunshot({0.3, 0.045, 6000, 1200, 160, 70, 0.06, 0.6, 0x50495354u})},
        {"audio/shot_rifle.wav", 0.9, gunshot({0.45, 0.06, 8000, 1500, 120, 55, 0.08, 0.7, 0x52494646u})},
        {"audio/shot_revolver.wav", 0.92, gunshot({0.55, 0.09, 5000, 900, 90, 40, 0.12, 0.9, 0x5245564fu})},
        {"audio/shot_enemy.wav", 0.6, gunshot({0.4, 0.05, 2500, 700, 110, 50, 0.07, 0.5, 0x454e454du})},
        {"audio/hit.wav", 0.8, thump(0.18, 190, 55, 0.05, 0.5, 0.0, 0x48495421u)},
        {"audio/headshot.wav", 0.85, thump(0.25, 260, 80, 0.04, 0.9, 1400.0, 0x48454144u)},
        {"audio/hurt.wav", 0.7, hurt()},
        {"audio/enemy_death.wav", 0.8, enemy_death()},
        {"audio/pickup.wav", 0.6, pickup()},
        {"audio/empty.wav", 0.55, empty_click()},
        {"audio/step.wav", 0.4, step()},
        {"audio/win.wav", 0.75,
         phrase(1.05, {{0.0, 523.25, 0.12}, {0.15, 659.25, 0.12}, {0.3, 783.99, 0.12}, {0.45, 1046.5, 0.22}}, 0.0)},
        {"audio/lose.wav", 0.7,
         phrase(1.3, {{0.0, 392.0, 0.14}, {0.22, 349.23, 0.14}, {0.44, 311.13, 0.14}, {0.66, 261.63, 0.3}}, -0.35)},
    };
    std::vector<DataFile> files;
    for (const Sound& s : sounds) {
        files.push_back({s.path, encode_wav(s.samples, s.peak)});
    }
    return files;
}

}  // namespace assetgen
