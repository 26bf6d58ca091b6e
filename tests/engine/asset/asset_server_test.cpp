/*
 * Checks the path of a file through AssetServer: load() hands out a handle, a worker reads and
 * parses the file, and a later app.update() puts the result into Assets<TextAsset>. Tests call
 * wait_idle() and then update(), in that order, since the worker's result becomes visible only
 * through a frame. Failures must leave the handle without an asset and print a single line that
 * starts with the path. The app owns the server, so it has to outlive the reference that text_app
 * returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_dir.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/engine.hpp"

using namespace engine;

namespace {
struct TextAsset {
    std::string text;
};

// Both streams are temporaries that close at the end of their statement, so the files are complete
// on disk before a server reads them.
std::string fixture_dir() {
    std::string dir = test_support::test_dir("asset_server");
    std::ofstream(dir + "/hello.txt") << "hello";
    std::ofstream(dir + "/bad.txt") << "BAD";
    return dir;
}

// Reports failure by filling in error and returning nullopt; that text then appears as the reason
// in the printed line. The content "BAD" triggers it, so a readable file can still fail.
Loader<TextAsset> text_loader() {
    return [](const std::vector<uint8_t>& bytes, LoadContext&, std::string& error) -> std::optional<TextAsset> {
        std::string s(bytes.begin(), bytes.end());
        if (s == "BAD") {
            error = "not a text asset";
            return std::nullopt;
        }
        return TextAsset{s};
    };
}
// A headless app whose asset server reads the fixture folder and knows .txt files.
AssetServer& text_app(App& app) {
    app.insert_resource(AssetServer(fixture_dir()));
    headless_plugins(app);
    // TextAsset exists only in this test, so its store is inserted here by hand; the tests look
    // their handles up in it.
    app.insert_resource(Assets<TextAsset>{});
    AssetServer& server = app.world.resource<AssetServer>();
    server.register_loader<TextAsset>("txt", text_loader());
    return server;
}
}  // namespace

TEST(AssetServer, LoadsOnTheWorkerAndInsertsOnALaterFrame) {
    App app;
    AssetServer& server = text_app(app);

    Handle<TextAsset> h = server.load<TextAsset>("hello.txt");
    EXPECT_TRUE(h.is_valid());
    // A second load of the same path returns an equal handle even though the first has not been
    // inserted yet.
    EXPECT_EQ(server.load<TextAsset>("hello.txt"), h);  // one handle per path
    server.wait_idle();
    EXPECT_EQ(app.world.resource<Assets<TextAsset>>().get(h), nullptr);  // not before a frame
    app.update();
    const TextAsset* t = app.world.resource<Assets<TextAsset>>().get(h);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "hello");
}

TEST(AssetServer, MissingOrBadFilesLeaveTheHandleEmptyWithOneLine) {
    struct Case {
        const char* path;
        const char* reason;
    };
    // The three cases fail at different points: opening the file, parsing its content, and finding
    // a loader for the extension. The last file does not exist either, but the missing loader is
    // the reason given.
    for (Case c : {Case{"nope.txt", "No such file or directory"}, Case{"bad.txt", "not a text asset"},
                   Case{"hello.unknown", "no loader"}}) {
        App app;
        AssetServer& server = text_app(app);

        testing::internal::CaptureStderr();
        Handle<TextAsset> h = server.load<TextAsset>(c.path);
        server.wait_idle();
        // Runs more frames than an insertion needs, so a failure reported again on a later frame
        // would break the one-line count.
        for (int i = 0; i < 3; ++i) app.update();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.world.resource<Assets<TextAsset>>().get(h), nullptr) << c.path;
        EXPECT_EQ(server.load_state(h), LoadState::Failed);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind(std::string("assets: ") + c.path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

// What is not a data file, what lies outside the data folder, and a loader that throws: each
// one line and an empty handle, never an abort or a worker held for ever, and the worker goes
// on with the next file.
TEST(AssetServer, PathsThatAreNoFileOrLeaveTheFolderAndThrowingLoadersFailAlone) {
    App app;
    AssetServer& server = text_app(app);
    const std::string dir = server.root();
    std::filesystem::create_directories(dir + "/folder.txt");
    ASSERT_EQ(mkfifo((dir + "/fifo.txt").c_str(), 0600), 0);  // opening it to read would block
    std::ofstream(dir + "/throws.boom") << "x";
    std::ofstream(dir + "/odd.boom") << "x";
    std::ofstream(dir + "/quotes.boom") << "x";
    // One loader covers three kinds of failure, chosen by file name: a standard exception, one
    // whose message holds control characters, and a thrown int, which has no message and so yields
    // the general text "the loader failed".
    server.register_loader<TextAsset>(
        "boom", [](const std::vector<uint8_t>&, LoadContext& ctx, std::string&) -> std::optional<TextAsset> {
            if (ctx.path() == "throws.boom") throw std::runtime_error("parser gave up");
            // The newline and the escape byte must each come out as a space, as the expected
            // reason shows. Printed raw, the newline would split the report into two lines and the
            // escape sequence would reach the terminal.
            if (ctx.path() == "quotes.boom") throw std::runtime_error("name \"a\nb\x1b[2J\" in the file");
            throw 42;
        });

    struct Case {
        const char* path;
        const char* reason;
    };
    // In "sub/../../hello.txt" the first ".." only undoes "sub" and the second climbs above the
    // data folder, so looking at how a path starts is not enough to refuse it.
    for (Case c : {Case{"folder.txt", "is a folder"}, Case{"fifo.txt", "not a regular file"},
                   Case{"throws.boom", "parser gave up"}, Case{"odd.boom", "the loader failed"},
                   Case{"quotes.boom", "name \"a b [2J\" in the file"},
                   Case{"../asset_server-outside.txt", "outside the data folder"},
                   Case{"sub/../../hello.txt", "outside the data folder"}, Case{"/etc/hostname.txt", "outside the data folder"}}) {
        testing::internal::CaptureStderr();
        Handle<TextAsset> h = server.load<TextAsset>(c.path);
        server.wait_idle();
        app.update();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.load_state(h), LoadState::Failed) << c.path;
        EXPECT_EQ(app.world.resource<Assets<TextAsset>>().get(h), nullptr) << c.path;
        EXPECT_EQ(err.rfind(std::string("assets: ") + c.path + ": ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    // Uses the same server as the eight failures above, so it succeeds only if none of them ended
    // or blocked the worker.
    Handle<TextAsset> h = server.load<TextAsset>("hello.txt");
    server.wait_idle();
    app.update();
    ASSERT_NE(app.world.resource<Assets<TextAsset>>().get(h), nullptr);
}
