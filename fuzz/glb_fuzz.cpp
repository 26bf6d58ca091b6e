// A .glb file from the fuzzer through the whole way a game scene goes: the loader, its assets
// into their stores, an instance beneath an entity, transform propagation and the despawn of
// the instance. A refusal must be one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ecs/ecs.hpp"
#include "engine/scene/scene.hpp"
#include "engine/transform/transform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    engine::LoadContext ctx("fuzz.glb");
    std::string error;
    std::optional<engine::Scene> scene = engine::load_glb(bytes, ctx, error);
    if (!scene) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    engine::World world;
    for (engine::Command& insert : ctx.inserts()) insert(world);
    engine::Entity holder = world.spawn();
    world.insert(holder, engine::Transform::from_xyz(1, 2, 3));
    engine::instantiate_scene(world, *scene, holder);
    engine::propagate_transforms(world);
    world.despawn_recursive(holder);
    if (world.entity_count() != 0) std::abort();
    return 0;
}
