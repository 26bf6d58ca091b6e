/*
 * Turns the argument list into a ShotCfg in one pass from left to right, without ever reporting an
 * error. Each option that takes values consumes the following words through the two number
 * parsers, which return nothing for text they refuse, and a default then takes its place. Unknown
 * words are skipped, and a repeated option overwrites the earlier one.
 */
#include "game/cli.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace game {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only `a` is lowered, so `b` must already be in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != b[i]) return false;
    return true;
}

// Digits with an optional point (at least one digit on some side) and an optional exponent.
bool is_decimal(std::string_view t) {
    size_t i = 0, digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused, while "1." and ".5"
        // pass.
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

}  // namespace

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    // One plus sign is dropped; a second, or a minus, fails as a non-digit.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        // Tested before multiplying, so nothing overflows. With max 4294967295 and value
        // 429496729, the digit 5 passes and 6 is refused. `max` must be at least 9, or max - d
        // could wrap.
        if (value > (max - d) / 10) return std::nullopt;  // value * 10 + d > max
        value = value * 10 + d;
    }
    return value;
}

std::optional<float> parse_float(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (equals_ignore_case(body, "nan"))
        return negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
    // This check keeps out forms strtof would accept by itself, such as hexadecimal, leading
    // spaces or trailing text.
    if (!is_decimal(body)) return std::nullopt;
    // The text is now a plain decimal, which strtof rounds to the nearest float (infinity past
    // the range).
    std::string copy(text);
    errno = 0;
    return std::strtof(copy.c_str(), nullptr);
}

ShotCfg parse_command_line(const std::vector<std::string>& args) {
    ShotCfg cfg;
    const PlanePos defaults;
    auto arg = [&](size_t i) -> const std::string* { return i < args.size() ? &args[i] : nullptr; };
    auto float_or = [&](size_t i, float fallback) {
        const std::string* a = arg(i);
        std::optional<float> v = a ? parse_float(*a) : std::nullopt;
        return v.value_or(fallback);
    };

    // Word 0 is the program's name.
    size_t i = 1;
    while (i < args.size()) {
        const std::string& word = args[i];
        if (word == "--topdown") {
            cfg.topdown = true;
        } else if (word == "--autofire") {
            cfg.autofire = true;
        } else if (word == "--win") {
            cfg.win = true;
        } else if (word == "--shot") {
            // The next word is taken whatever it looks like: "--shot --win" sets the path to
            // "--win" and leaves the win option off.
            const std::string* v = arg(i + 1);
            cfg.path = v ? std::optional<std::string>(*v) : std::nullopt;
            ++i;
        } else if (word == "--frames") {
            const std::string* v = arg(i + 1);
            auto n = v ? parse_unsigned(*v, std::numeric_limits<uint32_t>::max()) : std::nullopt;
            cfg.frames = uint32_t(n.value_or(90));
            ++i;
        } else if (word == "--gun") {
            const std::string* v = arg(i + 1);
            auto n = v ? parse_unsigned(*v, std::numeric_limits<uint64_t>::max()) : std::nullopt;
            cfg.gun = n.value_or(0);
            ++i;
        } else if (word == "--yaw") {
            cfg.yaw = float_or(i + 1, 0.0f);
            ++i;
        } else if (word == "--pitch") {
            cfg.pitch = float_or(i + 1, 0.0f);
            ++i;
        } else if (word == "--pos") {
            // Each coordinate falls back separately, so "--pos 5 x" keeps 5 and uses the default
            // z. Both words are consumed either way.
            cfg.pos = PlanePos{float_or(i + 1, defaults.x), float_or(i + 2, defaults.z)};
            i += 2;
        }
        ++i;
    }
    return cfg;
}

}  // namespace game
