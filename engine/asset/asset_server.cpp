/*
 * Loads files on one worker thread and hands what they produce to a World as commands. load_erased
 * gives a request an id and queues a job; run() takes jobs in order, reads and decodes with the
 * mutex released, then stores the state and the commands. apply_finished, run by a PreUpdate
 * system, later executes those commands. The tables hold only weak references to handles, so
 * forget_released can drop records whose handles are gone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"

namespace engine {

AssetId next_asset_id() {
    static std::atomic<AssetId> next{1};
    return next++;
}

namespace detail {

// No data file of this game comes near this; a bigger one is refused before it is read.
constexpr uintmax_t MAX_FILE_BYTES = uintmax_t(256) << 20;

// `mutex` guards the tables, the queues and both flags. `root` is read without it, so it has to be
// set before start() and left alone afterwards.
struct AssetServerState {
    struct Job {
        AssetId id;
        TypeKey type;
        std::string path;
    };

    std::string root;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::map<std::pair<TypeKey, std::string>, AssetServer::ErasedLoader> loaders;
    // The type is part of the key: one file requested as two types makes two loads with two ids.
    std::map<std::pair<TypeKey, std::string>, AssetId> by_path;
    std::unordered_map<AssetId, LoadState> states;
    std::unordered_map<AssetId, detail::AssetRefWeak> refs;  // the count of each load's handles
    std::deque<Job> jobs;
    std::vector<std::pair<AssetId, std::vector<Command>>> finished;
    // True from taking a job off `jobs` until its result is stored. Without it wait_idle would see
    // an empty queue and return while the last file is still being decoded.
    bool busy = false;
    bool stop = false;
    std::thread worker;

    // `stop` is set under the mutex so the worker can't miss it between testing its condition and
    // going to sleep. A load in progress is finished first; jobs still queued are dropped.
    ~AssetServerState() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    void start() {
        worker = std::thread([this] { run(); });
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || !jobs.empty(); });
            if (stop) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            // Copied under the lock, because register_erased may replace the table's entry while
            // this job runs unlocked.
            AssetServer::ErasedLoader loader;
            std::string ext = extension_of(job.path);
            if (auto it = loaders.find({job.type, ext}); it != loaders.end()) loader = it->second;
            lock.unlock();

            LoadContext ctx(job.path);
            std::string error;
            bool ok = false;
            if (!loader) {
                error = ext.empty() ? "no file extension to choose a loader by"
                                    : "no loader for '." + ext + "' files of this kind";
            } else if (leaves_root(job.path)) {
                error = "names a file outside the data folder";
            } else {
                // Whatever a loader throws (a failed allocation, a library's exception) fails
                // this one file; the worker goes on with the next.
                try {
                    std::vector<uint8_t> bytes;
                    if (read_file(root + "/" + job.path, bytes, error)) ok = loader(bytes, ctx, error, job.id);
                } catch (const std::exception& e) {
                    ok = false;
                    error = e.what();
                } catch (...) {
                    ok = false;
                    error = "the loader failed";
                }
                if (!ok && error.empty()) error = "could not be read";
            }
            if (!ok) std::fprintf(stderr, "assets: %s: %s\n", job.path.c_str(), one_line(error).c_str());

            lock.lock();
            // Loaded means decoded: the asset reaches the world only when apply_finished runs. If
            // load_erased has already dropped this id, the assignment makes its entry anew, and
            // forget_released sweeps it up.
            states[job.id] = ok ? LoadState::Loaded : LoadState::Failed;
            if (ok) finished.emplace_back(job.id, std::move(ctx.inserts()));
            busy = false;
            if (jobs.empty()) idle.notify_all();
        }
    }

    // Gives the lower-case text after the last dot of the file name: "a/Hit.WAV" gives "wav",
    // while "v1.2/readme" gives nothing, as its dot lies before the last slash.
    static std::string extension_of(const std::string& path) {
        size_t slash = path.find_last_of('/');
        size_t dot = path.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
        std::string ext = path.substr(dot + 1);
        // The cast matters: tolower is undefined for the negative values a plain char may hold.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext;
    }

    // An absolute path or a ".." step would reach past `root`.
    static bool leaves_root(const std::string& path) {
        if (!path.empty() && path.front() == '/') return true;
        size_t start = 0;
        // Compares whole steps, so "a/.." is caught at start 2 but "a..b" passes. `<=` admits the
        // empty step after a trailing slash; past the last step, start is size + 1 and the loop
        // ends.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            if (path.compare(start, end - start, "..") == 0) return true;
            start = end + 1;
        }
        return false;
    }

    // A reason may quote the file (a name inside it): no line break or terminal control
    // sequence reaches stderr from there.
    static std::string one_line(std::string s) {
        for (char& c : s)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        return s;
    }

    // Reads a regular file by its real size. It is opened without blocking (a FIFO or device
    // would otherwise hold the worker for ever) and checked on the open descriptor, so what is
    // read is what was checked.
    static bool read_file(const std::string& full, std::vector<uint8_t>& out, std::string& error) {
        int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        // Closes the descriptor on each return and also when resize throws, which run() catches.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
            return false;
        }
        if (uintmax_t(st.st_size) > MAX_FILE_BYTES) {
            error = "larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB";
            return false;
        }
        out.resize(size_t(st.st_size));
        size_t done = 0;
        // read may deliver less than asked, so it repeats until the checked size is reached. Bytes
        // appended meanwhile are ignored, and an empty file succeeds with no bytes.
        while (done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                return false;
            }
            if (n == 0) {
                error = "shrank while being read";
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
};

}  // namespace detail

AssetServer::AssetServer(std::string root) : state_(std::make_shared<detail::AssetServerState>()) {
    state_->root = std::move(root);
    state_->start();
}

const std::string& AssetServer::root() const { return state_->root; }

// `ext` must be lower case and without the dot to match what extension_of yields. Registering the
// same pair again replaces the loader.
void AssetServer::register_erased(TypeKey type, const std::string& ext, ErasedLoader loader) {
    std::lock_guard lock(state_->mutex);
    state_->loaders[{type, ext}] = std::move(loader);
}

// While a handle lives, the same type and path share one load, even a failed one, so a retry needs
// all its handles gone first. Paths are compared as text: "a.wav" and "./a.wav" load separately.
detail::AssetRefPtr AssetServer::load_erased(TypeKey type, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto key = std::make_pair(type, path);
    if (auto it = state_->by_path.find(key); it != state_->by_path.end()) {
        if (auto ref = state_->refs[it->second].lock()) return ref;
        // Every handle of the earlier load is gone: the file is read again under a new id.
        state_->refs.erase(it->second);
        state_->states.erase(it->second);
    }
    AssetId id = next_asset_id();
    auto ref = std::make_shared<const detail::AssetRef>(detail::AssetRef{id});
    state_->by_path[key] = id;
    state_->refs[id] = ref;
    state_->states[id] = LoadState::Loading;
    state_->jobs.push_back({id, type, path});
    state_->wake.notify_one();
    return ref;
}

LoadState AssetServer::state_of(AssetId id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->states.find(id);
    return it == state_->states.end() ? LoadState::NotLoaded : it->second;
}

// On return the commands of finished loads may still be waiting for apply_finished.
void AssetServer::wait_idle() const {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->jobs.empty() && !state_->busy; });
}

void AssetServer::apply_finished(World& world) const {
    std::vector<std::pair<AssetId, std::vector<Command>>> done;
    {
        // Only the swap is locked. The commands run unlocked, so one that calls back into the
        // server doesn't deadlock on the mutex, and the worker isn't held up.
        std::lock_guard lock(state_->mutex);
        done.swap(state_->finished);
    }
    for (auto& [id, inserts] : done)
        for (Command& c : inserts) c(world);
}

// Takes a weak pointer so a caller may outlast the server; it then gets an empty reference.
detail::AssetRefWeak AssetServer::loaded_ref(const std::weak_ptr<detail::AssetServerState>& state, AssetId id) {
    auto st = state.lock();
    if (!st) return {};
    std::lock_guard lock(st->mutex);
    auto it = st->refs.find(id);
    return it == st->refs.end() ? detail::AssetRefWeak{} : it->second;
}

void AssetServer::forget_released() const {
    std::lock_guard lock(state_->mutex);
    auto& st = *state_;
    // A load in progress is kept even without handles, since run() has yet to write its state.
    auto released = [&](AssetId id) {
        auto r = st.refs.find(id);
        auto s = st.states.find(id);
        return (r == st.refs.end() || r->second.expired()) && (s == st.states.end() || s->second != LoadState::Loading);
    };
    for (auto it = st.by_path.begin(); it != st.by_path.end();) {
        if (!released(it->second)) {
            ++it;
            continue;
        }
        st.refs.erase(it->second);
        st.states.erase(it->second);
        it = st.by_path.erase(it);
    }
    // An earlier load of a path that was read again, once its file has been dealt with.
    for (auto it = st.states.begin(); it != st.states.end();) {
        if (it->second != LoadState::Loading && !st.refs.count(it->first)) it = st.states.erase(it);
        else ++it;
    }
}

std::string default_asset_root() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "assets";
    // readlink adds no terminator, so the length comes from n. "/opt/game/run" gives
    // "/opt/game/assets".
    std::string exe(buf, size_t(n));
    size_t slash = exe.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/assets";
}

namespace {
void assets_apply_loaded(World& world) {
    if (const AssetServer* server = world.resource_ptr<AssetServer>()) server->apply_finished(world);
}
}  // namespace

void asset_plugin(App& app) {
    // A server inserted beforehand is kept, which lets an app choose another root.
    if (!app.world.has_resource<AssetServer>()) app.insert_resource(AssetServer(default_asset_root()));
    app.add_systems(Stage::PreUpdate, SYSTEM(assets_apply_loaded));
    app.add_plugin(asset_lifetime_plugin);
}

}  // namespace engine
