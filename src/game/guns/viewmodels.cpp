/*
 * Hangs a holder under the camera for each WEAPONS row and then, each frame, shows the one whose
 * index matches the current gun. Start-up builds a two-level tree: the holder carries the class
 * pose, and its child carries the model's own placement. The per-frame system rewrites only
 * holders, and the models inside follow through inheritance. Both paths get the holder's pose from
 * the same function.
 */
#include "game/guns/viewmodels.hpp"

#include "engine/core/assert.hpp"
#include "engine/scene/scene.hpp"
#include "game/guns/weapons.hpp"

namespace game {

namespace {

engine::Vec3 vec(Float3 v) { return engine::Vec3(v.x, v.y, v.z); }

// Runs before the index reaches WEAPONS, because the lookups behind it do no range check of their
// own.
void check_gun(uint64_t gun, const char* what) {
    if (gun >= WEAPONS.size())
        engine::fatal("viewmodels: %s gun index %llu is out of range", what, static_cast<unsigned long long>(gun));
}

}  // namespace

engine::Transform holder_transform(uint64_t gun, float kick, bool in_hand) {
    check_gun(gun, "holder");
    const HolderPose& pose = holder_pose(gun);
    engine::Vec3 at = vec(pose.translation);
    // The offsets are added to the rest pose, not to last frame's, so the kick never accumulates.
    // A pistol-class holder at kick 0.5 sits at y -0.26 + 0.015 = -0.245 and z -0.5 + 0.04 =
    // -0.46.
    at.y += KICK_RISE * kick;
    at.z += KICK_BACK * kick;
    return engine::Transform::from_translation(at)
        .with_rotation(engine::quat_y(pose.yaw) * engine::quat_x(KICK_TILT * kick))
        .with_scale(engine::Vec3(in_hand ? HOLDER_SCALE : 0.0f));
}

void spawn_viewmodels(engine::ChildBuilder& children, const engine::AssetServer& assets) {
    for (uint64_t i = 0; i < WEAPONS.size(); ++i) {
        const GunModel& m = WEAPONS[i].model;
        auto scene = assets.load<engine::Scene>(m.file);
        // All four start in hand; the first frame hides three before anything is drawn.
        engine::Entity holder = children.spawn(Viewmodel{i}, engine::Visibility::Inherited,
                                               engine::InheritedVisibility{}, holder_transform(i, 0.0f, true),
                                               engine::GlobalTransform{});
        // A second builder parents the model to the holder, so its offset, turn and scale survive
        // the holder's per-frame rewrite.
        engine::ChildBuilder inside(children.commands(), holder);
        inside.spawn(engine::SceneRoot{scene}, engine::Visibility::Inherited, engine::InheritedVisibility{},
                     engine::Transform::from_translation(vec(m.offset))
                         .with_rotation(engine::quat_y(m.yaw) * engine::quat_x(m.pitch))
                         .with_scale(engine::Vec3(m.scale)),
                     engine::GlobalTransform{});
    }
}

void viewmodel_visibility(
    engine::Res<WeaponState> weapon, engine::Res<ViewKick> kick,
    engine::Query<engine::Read<Viewmodel>, engine::Write<engine::Visibility>, engine::Write<engine::Transform>>
        holders) {
    // Without this check a bad index would match no holder and leave the hands empty with no
    // error.
    check_gun(weapon->current, "current");
    for (auto [model, visibility, transform] : holders) {
        const bool in_hand = model.gun == weapon->current;
        visibility = in_hand ? engine::Visibility::Inherited : engine::Visibility::Hidden;
        transform = holder_transform(model.gun, kick->kick, in_hand);
    }
}

}  // namespace game
