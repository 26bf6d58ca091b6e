// What lies below the OcclusionGrid's floor is drawn only around the floor's image on screen
// (RenderSpeedups::floor_scissor): opaque unskinned draws wholly below the floor get the
// rectangles of the screen off that image as their clip.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/render/detail/draw_list.hpp"

namespace engine::detail {

namespace {

// A polygon in pixels, clipped to the half-plane a·p + c >= 0.
std::vector<Vec2> clip_polygon(const std::vector<Vec2>& in, Vec2 a, float c) {
    std::vector<Vec2> out;
    for (size_t i = 0; i < in.size(); ++i) {
        const Vec2 p = in[i], q = in[(i + 1) % in.size()];
        const float dp = glm::dot(a, p) + c, dq = glm::dot(a, q) + c;
        if (dp >= 0.0f) out.push_back(p);
        if ((dp >= 0.0f) != (dq >= 0.0f)) out.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    return out;
}

// A rectangle of whole pixels inside the screen image of the occlusion grid's floor, a pixel
// clear of its outline: every sample in it shows the floor or something nearer, so nothing
// wholly below the floor can show there (the eye being above it). x0 >= x1 when there is none.
glm::ivec4 floor_image(const OcclusionGrid& g, const FrameView& v) {
    const float w = float(g.columns) * g.cell_size, d = float(g.rows) * g.cell_size;
    const Vec3 corners[4] = {{g.origin.x, g.floor_y, g.origin.y},
                             {g.origin.x + w, g.floor_y, g.origin.y},
                             {g.origin.x + w, g.floor_y, g.origin.y + d},
                             {g.origin.x, g.floor_y, g.origin.y + d}};
    // In view space, cut at the near plane, then onto the screen and cut to it.
    std::vector<Vec3> in_front;
    for (int i = 0; i < 4; ++i) {
        const Vec3 p = Vec3(v.view * Vec4(corners[i], 1.0f)), q = Vec3(v.view * Vec4(corners[(i + 1) % 4], 1.0f));
        const float dp = -p.z - v.near, dq = -q.z - v.near;
        if (dp >= 0.0f) in_front.push_back(p);
        if ((dp >= 0.0f) != (dq >= 0.0f)) in_front.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    std::vector<Vec2> poly;
    for (const Vec3& p : in_front) {
        const Vec4 c = v.proj * Vec4(p, 1.0f);
        if (!(c.w > 0.0f)) return {0, 0, 0, 0};
        poly.push_back(Vec2((c.x / c.w * 0.5f + 0.5f) * float(v.width), (c.y / c.w * 0.5f + 0.5f) * float(v.height)));
    }
    const float W = float(v.width), H = float(v.height);
    for (auto [a, c] : {std::pair{Vec2(1, 0), 0.0f}, {Vec2(-1, 0), W}, {Vec2(0, 1), 0.0f}, {Vec2(0, -1), H}})
        if (poly.size() >= 3) poly = clip_polygon(poly, a, c);
    if (poly.size() < 3) return {0, 0, 0, 0};
    // Signed area: the polygon's winding decides which side of each edge is inside.
    float area = 0.0f;
    Vec2 centre(0.0f), lo = poly[0], hi = poly[0];
    for (size_t i = 0; i < poly.size(); ++i) {
        const Vec2 p = poly[i], q = poly[(i + 1) % poly.size()];
        area += p.x * q.y - q.x * p.y;
        centre += p;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    centre /= float(poly.size());
    const float sign = area >= 0.0f ? 1.0f : -1.0f;
    constexpr float CLEARANCE = 1.0f;  // pixels between the rectangle and the floor's outline
    auto inside = [&](Vec2 p) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
            const Vec2 e = b - a;
            const float len = glm::length(e);
            if (len == 0.0f) continue;
            if (sign * (e.x * (p.y - a.y) - e.y * (p.x - a.x)) / len < CLEARANCE) return false;
        }
        return true;
    };
    // The polygon's box, shrunk toward its centre until all four corners are inside.
    float f_in = 0.0f, f_out = 1.0f;
    auto corners_inside = [&](float f) {
        const Vec2 a = centre + (lo - centre) * f, b = centre + (hi - centre) * f;
        return inside(a) && inside(b) && inside(Vec2(a.x, b.y)) && inside(Vec2(b.x, a.y));
    };
    if (!corners_inside(0.0f)) return {0, 0, 0, 0};
    if (corners_inside(1.0f)) f_in = 1.0f;
    else
        for (int step = 0; step < 20; ++step) {
            const float f = (f_in + f_out) * 0.5f;
            (corners_inside(f) ? f_in : f_out) = f;
        }
    const Vec2 a = centre + (lo - centre) * f_in, b = centre + (hi - centre) * f_in;
    return {int(std::ceil(a.x)), int(std::ceil(a.y)), int(std::floor(b.x)), int(std::floor(b.y))};
}

class FloorScissorStage final : public Stage {
public:
    void mark(DrawList& list, const FrameContext& ctx) override {
        const FrameView& fv = ctx.view;
        const OcclusionGrid* grid = ctx.world.resource_ptr<OcclusionGrid>();
        cut_rects_.clear();
        if (!ctx.on.floor_scissor || !grid || !(fv.camera_pos.y > grid->floor_y)) return;
        const glm::ivec4 r = floor_image(*grid, fv);
        const int W = int(fv.width), H = int(fv.height);
        if (!(r.x < r.z && r.y < r.w)) return;
        for (glm::ivec4 part : {glm::ivec4(0, 0, W, r.y), glm::ivec4(0, r.w, W, H), glm::ivec4(0, r.y, r.x, r.w),
                                glm::ivec4(r.z, r.y, W, r.w)})
            if (part.x < part.z && part.y < part.w) cut_rects_.push_back(part);
        if (cut_rects_.empty()) return;
        for (size_t i = 0; i < list.candidates.size(); ++i) {
            DrawItem& item = list.candidates[i].item;
            if (!list.hidden[i] && item.joint_count == 0 && item.material->alpha_mode == AlphaMode::Opaque &&
                list.boxes[i].max.y < grid->floor_y)
                item.clip = &cut_rects_;
        }
    }

private:
    // x0, y0, x1, y1 in pixels: the screen off the floor's image; reused every frame.
    std::vector<glm::ivec4> cut_rects_;
};

}  // namespace

std::unique_ptr<Stage> make_floor_scissor_stage() { return std::make_unique<FloorScissorStage>(); }

}  // namespace engine::detail
