// A command line from the fuzzer (words separated by NUL bytes) through the reader, which must
// never fail, and each word through the number parsers.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "game/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"kestal"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(word);
            word.clear();
        } else {
            word.push_back(char(data[i]));
        }
    }
    args.push_back(word);
    game::parse_command_line(args);
    for (const std::string& a : args) {
        game::parse_float(a);
        game::parse_unsigned(a, std::numeric_limits<uint32_t>::max());
        game::parse_unsigned(a, std::numeric_limits<uint64_t>::max());
    }
    return 0;
}
