// Handles, asset stores and the background asset server.
// Handle<T> is a cheap id, valid before its data exists. Assets<T> is a resource (main thread).
// AssetServer::load may be called from the main thread; files are read and parsed on one worker
// thread, and finished assets are inserted into their stores at the start of a later frame
// (PreUpdate). A missing or bad file leaves the handle empty and prints one line on stderr:
// "assets: <path>: <reason>". So does a path that leaves the data folder (absolute, or with a
// ".." step), one that is not a regular file (a folder, a FIFO, a device), a file over 256 MiB,
// and a loader that throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ecs/ecs.hpp"

namespace engine {

class App;
using AssetId = uint64_t;
AssetId next_asset_id();  // unique across every asset type; any thread

template <class T>
struct Handle {
    AssetId id = 0;
    bool is_valid() const { return id != 0; }
    friend bool operator==(Handle, Handle) = default;
};

template <class T>
class Assets {
public:
    Handle<T> add(T value) {
        Handle<T> h{next_asset_id()};
        insert(h, std::move(value));
        return h;
    }
    void insert(Handle<T> h, T value) {
        auto& e = entries_[h.id];
        e.value = std::make_unique<T>(std::move(value));
        ++e.version;
    }
    const T* get(Handle<T> h) const {
        auto it = entries_.find(h.id);
        return it == entries_.end() ? nullptr : it->second.value.get();
    }
    // Mutable access marks the asset changed (the renderer re-uploads changed meshes/images).
    T* get_mut(Handle<T> h) {
        auto it = entries_.find(h.id);
        if (it == entries_.end()) return nullptr;
        ++it->second.version;
        return it->second.value.get();
    }
    bool contains(Handle<T> h) const { return entries_.count(h.id) != 0; }
    uint64_t version(Handle<T> h) const {
        auto it = entries_.find(h.id);
        return it == entries_.end() ? 0 : it->second.version;
    }
    void remove(Handle<T> h) { entries_.erase(h.id); }
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::unique_ptr<T> value;  // stable address while other assets come and go
        uint64_t version = 0;
    };
    std::unordered_map<AssetId, Entry> entries_;
};

enum class LoadState : uint8_t { NotLoaded, Loading, Loaded, Failed };

// What a loader sees: the file's bytes and path, and a way to add assets of other types that
// the loaded one refers to (a scene's meshes, materials and images).
class LoadContext {
public:
    explicit LoadContext(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    template <class U>
    Handle<U> add(U value) {
        Handle<U> h{next_asset_id()};
        auto boxed = std::make_shared<U>(std::move(value));
        inserts_.push_back([h, boxed](World& w) {
            auto* store = w.resource_ptr<Assets<U>>();
            if (!store) store = &w.insert_resource(Assets<U>{});
            store->insert(h, std::move(*boxed));
        });
        return h;
    }
    std::vector<Command>& inserts() { return inserts_; }

private:
    std::string path_;
    std::vector<Command> inserts_;
};

// A loader turns bytes into a T, or returns nullopt after writing the reason into `error`.
template <class T>
using Loader = std::function<std::optional<T>(const std::vector<uint8_t>& bytes, LoadContext& ctx,
                                              std::string& error)>;

namespace detail {
struct AssetServerState;
}

class AssetServer {
public:
    // `root` is the data folder that relative paths start from.
    explicit AssetServer(std::string root);

    // Registers a loader for files ending in `extension` (without the dot) loaded as T.
    template <class T>
    void register_loader(const std::string& extension, Loader<T> loader) {
        register_erased(type_key<T>(), extension,
                        [loader = std::move(loader)](const std::vector<uint8_t>& bytes, LoadContext& ctx,
                                                     std::string& error, AssetId id) -> bool {
                            std::optional<T> value = loader(bytes, ctx, error);
                            if (!value) return false;
                            auto boxed = std::make_shared<T>(std::move(*value));
                            ctx.inserts().push_back([id, boxed](World& w) {
                                auto* store = w.resource_ptr<Assets<T>>();
                                if (!store) store = &w.insert_resource(Assets<T>{});
                                store->insert(Handle<T>{id}, std::move(*boxed));
                            });
                            return true;
                        });
    }

    // Returns at once; the same path loaded as the same type twice gives the same handle.
    template <class T>
    Handle<T> load(const std::string& path) const {
        return Handle<T>{load_erased(type_key<T>(), path)};
    }
    template <class T>
    LoadState load_state(Handle<T> h) const {
        return state_of(h.id);
    }
    const std::string& root() const;
    // Blocks until the worker has nothing left to read (tests and tools only).
    void wait_idle() const;
    // Moves finished loads into their stores (the engine calls this in PreUpdate).
    void apply_finished(World& world) const;

    using ErasedLoader =
        std::function<bool(const std::vector<uint8_t>&, LoadContext&, std::string&, AssetId)>;

private:
    void register_erased(TypeKey type, const std::string& ext, ErasedLoader loader);
    AssetId load_erased(TypeKey type, const std::string& path) const;
    LoadState state_of(AssetId id) const;

    std::shared_ptr<detail::AssetServerState> state_;
};

// The folder "assets" beside the running executable.
std::string default_asset_root();

// Inserts an AssetServer rooted at `default_asset_root()` unless one exists, and applies
// finished loads every PreUpdate.
void asset_plugin(App& app);

}  // namespace engine
