// The real program's window under Xvfb carries its title intact in both X title properties,
// whatever the locale it was started in, so window lists and `xdotool search --name` find it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/live_game.hpp"

using test_support::Child;
using test_support::lines_with;
using test_support::wait_until;

namespace {

// The ids of the windows the command prints, one a line.
std::vector<std::string> window_ids(const std::string& command) {
    std::vector<std::string> ids;
    std::istringstream in(test_support::capture(command + " 2>/dev/null"));
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

}  // namespace

// The legacy WM_NAME went out as the UTF-8 bytes labelled Latin-1 ("C" locale) or as the
// locale's own encoding (a UTF-8 locale), which only a reader in a UTF-8 locale can decode.
TEST(WindowTitle, BothTitlePropertiesReadTheTitleInAnyLocale) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (test.sh does)";
    ASSERT_TRUE(test_support::have("xprop") && test_support::have("xdotool"));
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const std::string log = std::string(KESTAL_TEST_OUT_DIR) + "/window_title_" + locale;
        Child game({KESTAL_BINARY}, {std::string("LC_ALL=") + locale}, log + ".stdout", log + ".stderr");
        ASSERT_TRUE(game.running);
        const std::string by_pid = "xdotool search --onlyvisible --pid " + std::to_string(game.pid);
        std::vector<std::string> ids;
        ASSERT_TRUE(wait_until(std::chrono::seconds(240), [&] {
            ids = window_ids(by_pid);
            return !ids.empty() || game.ended();
        })) << "no window";
        ASSERT_FALSE(ids.empty()) << test_support::read_file(log + ".stderr");
        const std::string& id = ids.front();

        // xprop decodes each property by its type; in a UTF-8 locale it prints the text as is.
        const std::string props = test_support::capture("LC_ALL=C.UTF-8 xprop -id " + id + " WM_NAME _NET_WM_NAME");
        const std::string want = "= \"КесТал\"";
        std::vector<std::string> lines = lines_with(props, "WM_NAME("), titles;
        for (const std::string& line : lines)
            if (line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0)
                titles.push_back(line);
        EXPECT_EQ(lines.size(), 2u) << props;
        EXPECT_EQ(titles.size(), 2u) << props;

        // xdotool reads WM_NAME in the "C" locale of its own.
        std::vector<std::string> named = window_ids("LC_ALL=C xdotool search --name КесТал");
        EXPECT_NE(std::find(named.begin(), named.end(), id), named.end()) << props;

        kill(game.pid, SIGTERM);
        EXPECT_TRUE(game.wait_for(std::chrono::seconds(60)));
    }
}
