// Handles, asset stores and the background asset server.
// Handle<T> is a cheap id, valid before its data exists. Assets<T> is a resource (main thread).
// AssetServer::load may be called from the main thread; files are read and parsed on one worker
// thread, and finished assets are inserted into their stores at the start of a later frame
// (PreUpdate). A missing or bad file leaves the handle empty and prints one line on stderr:
// "assets: <path>: <reason>". So does a path that leaves the data folder (absolute, or with a
// ".." step), one that is not a regular file (a folder, a FIFO, a device), a file over 256 MiB,
// and a loader that throws.
//
// Lifetime. A handle is the plain id and, beside it, a shared reference count: handles from
// Assets::add, AssetServer::load and LoadContext::add are strong, and so is every copy of them,
// wherever it is kept (a component, a resource, another asset such as a Scene's meshes or a
// material's texture). A handle built from an id alone (`Handle<T>{id}`, `weak()`) is only a
// name and keeps nothing. Once no strong handle of a counted asset is left, the asset is removed
// from its store at the end of the frame, after the Last stage and its commands: entities
// despawned during the frame have let go of their handles by then. Removal repeats until nothing
// more goes, so the meshes of a released scene go in the same frame. Caches built from assets
// (the renderer's GPU copies) release theirs at the same point, from `removed()`.
//
// Why counting and not a sweep over the world: the world cannot see inside components and
// resources, so only the handles themselves know who refers to an asset. The count is a
// shared_ptr's, so handles may be copied and dropped on any thread (the loader's worker builds
// scenes full of them); the store only looks at the counts, on the main thread, once a frame.
// An asset inserted under a plain id that no strong handle ever counted is kept until it is
// removed by hand, as before lifetimes existed.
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

namespace detail {
// What the copies of one strong handle share; their count is the asset's reference count.
struct AssetRef {
    AssetId id = 0;
};
using AssetRefPtr = std::shared_ptr<const AssetRef>;
using AssetRefWeak = std::weak_ptr<const AssetRef>;

// One entry per asset type whose store has ever been made: what the end-of-frame release calls.
struct StoreType {
    void (*begin_frame_end)(World&);  // last frame's removals give way to this frame's
    size_t (*release_unused)(World&);  // removes counted assets without a handle; returns how many
};
void register_store_type(StoreType type);
}  // namespace detail

template <class T>
class Handle {
public:
    AssetId id = 0;

    Handle() = default;
    // A plain id: names the asset, keeps nothing.
    explicit Handle(AssetId asset) : id(asset) {}

    bool is_valid() const { return id != 0; }
    // The plain id of this handle, for lookups that must not keep the asset.
    Handle weak() const { return Handle(id); }
    friend bool operator==(const Handle& a, const Handle& b) { return a.id == b.id; }

    // A strong handle sharing `ref`'s count (the engine's stores and loaders make these).
    static Handle counted(detail::AssetRefPtr ref) {
        Handle h(ref ? ref->id : 0);
        h.ref_ = std::move(ref);
        return h;
    }
    // A strong handle with a new id and a count of its own.
    static Handle fresh() {
        return counted(std::make_shared<const detail::AssetRef>(detail::AssetRef{next_asset_id()}));
    }
    const detail::AssetRefPtr& ref() const { return ref_; }

private:
    detail::AssetRefPtr ref_;
};

template <class T>
class Assets {
public:
    Assets() {
        static const bool registered = [] {
            detail::register_store_type({&begin_frame_end_in, &release_unused_in});
            return true;
        }();
        (void)registered;
    }

    // Stores `value` under a new strong handle: it stays while a copy of the handle exists.
    Handle<T> add(T value) {
        Handle<T> h = Handle<T>::fresh();
        insert(h, std::move(value));
        return h;
    }
    // A strong `h` counts the asset by h's copies; a plain id keeps an asset that is already
    // counted counted, and otherwise stores one that stays until removed.
    void insert(const Handle<T>& h, T value) {
        Entry& e = put(h.id, std::move(value));
        if (h.ref()) {
            e.ref = h.ref();
            e.counted = true;
        }
    }
    // For loaders: counted by whatever handles share `ref` (none left: released this frame).
    void insert_counted(AssetId id, detail::AssetRefWeak ref, T value) {
        Entry& e = put(id, std::move(value));
        e.ref = std::move(ref);
        e.counted = true;
    }
    const T* get(const Handle<T>& h) const {
        auto it = entries_.find(h.id);
        return it == entries_.end() ? nullptr : it->second.value.get();
    }
    // Mutable access marks the asset changed (the renderer re-uploads changed meshes/images).
    T* get_mut(const Handle<T>& h) {
        auto it = entries_.find(h.id);
        if (it == entries_.end()) return nullptr;
        ++it->second.version;
        return it->second.value.get();
    }
    bool contains(const Handle<T>& h) const { return entries_.count(h.id) != 0; }
    uint64_t version(const Handle<T>& h) const {
        auto it = entries_.find(h.id);
        return it == entries_.end() ? 0 : it->second.version;
    }
    void remove(const Handle<T>& h) {
        if (entries_.erase(h.id)) removing_.push_back(h.id);
    }
    size_t size() const { return entries_.size(); }

    // The ids removed during the frame that ended last, by hand or at its end for want of a
    // handle; valid from the end-of-frame release until the next one.
    const std::vector<AssetId>& removed() const { return removed_; }

    // The end-of-frame release (asset_lifetime_plugin calls these).
    void begin_frame_end() {
        removed_.swap(removing_);
        removing_.clear();
    }
    size_t release_unused() {
        size_t n = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.counted && it->second.ref.expired()) {
                removed_.push_back(it->first);
                it = entries_.erase(it);  // may drop handles to other assets: the caller repeats
                ++n;
            } else {
                ++it;
            }
        }
        return n;
    }

private:
    struct Entry {
        std::unique_ptr<T> value;  // stable address while other assets come and go
        uint64_t version = 0;
        detail::AssetRefWeak ref;
        bool counted = false;  // false: kept until removed by hand
    };
    Entry& put(AssetId id, T value) {
        auto& e = entries_[id];
        e.value = std::make_unique<T>(std::move(value));
        ++e.version;
        return e;
    }
    static void begin_frame_end_in(World& w) {
        if (auto* s = w.resource_ptr<Assets<T>>()) s->begin_frame_end();
    }
    static size_t release_unused_in(World& w) {
        auto* s = w.resource_ptr<Assets<T>>();
        return s ? s->release_unused() : 0;
    }

    std::unordered_map<AssetId, Entry> entries_;
    std::vector<AssetId> removing_;  // removed by hand since the last end of frame
    std::vector<AssetId> removed_;
};

// The store of T in the world, made if there is none yet.
template <class T>
Assets<T>& assets_in(World& w) {
    auto* store = w.resource_ptr<Assets<T>>();
    return store ? *store : w.insert_resource(Assets<T>{});
}

enum class LoadState : uint8_t { NotLoaded, Loading, Loaded, Failed };

// What a loader sees: the file's bytes and path, and a way to add assets of other types that
// the loaded one refers to (a scene's meshes, materials and images).
class LoadContext {
public:
    explicit LoadContext(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // A strong handle; the asset is counted by its copies (the loaded asset usually keeps them).
    template <class U>
    Handle<U> add(U value) {
        Handle<U> h = Handle<U>::fresh();
        auto boxed = std::make_shared<U>(std::move(value));
        inserts_.push_back([id = h.id, ref = detail::AssetRefWeak(h.ref()), boxed](World& w) {
            assets_in<U>(w).insert_counted(id, ref, std::move(*boxed));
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
                        [loader = std::move(loader), server = std::weak_ptr<detail::AssetServerState>(state_)](
                            const std::vector<uint8_t>& bytes, LoadContext& ctx, std::string& error,
                            AssetId id) -> bool {
                            std::optional<T> value = loader(bytes, ctx, error);
                            if (!value) return false;
                            auto boxed = std::make_shared<T>(std::move(*value));
                            ctx.inserts().push_back([id, boxed, server](World& w) {
                                // Counted by the handles load() gave out; if they are all gone
                                // the asset goes again at the end of this frame.
                                assets_in<T>(w).insert_counted(id, loaded_ref(server, id), std::move(*boxed));
                            });
                            return true;
                        });
    }

    // Returns at once; the same path loaded as the same type twice gives the same handle.
    // The handle is strong; once every copy is gone the asset is released and a later load
    // of the path reads the file again under a new id.
    template <class T>
    Handle<T> load(const std::string& path) const {
        return Handle<T>::counted(load_erased(type_key<T>(), path));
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
    // Forgets the paths and states of loaded assets that no handle refers to any more (the
    // end-of-frame release calls this), so that its tables stay as large as what is in use.
    void forget_released() const;

    using ErasedLoader =
        std::function<bool(const std::vector<uint8_t>&, LoadContext&, std::string&, AssetId)>;

private:
    void register_erased(TypeKey type, const std::string& ext, ErasedLoader loader);
    detail::AssetRefPtr load_erased(TypeKey type, const std::string& path) const;
    LoadState state_of(AssetId id) const;
    // The count shared by the handles load() gave out for `id` (empty once they are all gone).
    static detail::AssetRefWeak loaded_ref(const std::weak_ptr<detail::AssetServerState>& state, AssetId id);

    std::shared_ptr<detail::AssetServerState> state_;
};

// The folder "assets" beside the running executable.
std::string default_asset_root();

// The end-of-frame release: after the Last stage, every store drops the counted assets that no
// handle refers to (repeating while that lets more go) and the asset server forgets them.
// Added by asset_plugin and by render_assets_plugin; adding it again does nothing.
void asset_lifetime_plugin(App& app);
// What the release does, for apps driven without asset_lifetime_plugin (tools and tests).
void release_unused_assets(World& world);

// Inserts an AssetServer rooted at `default_asset_root()` unless one exists, applies finished
// loads every PreUpdate and adds asset_lifetime_plugin.
void asset_plugin(App& app);

}  // namespace engine
