#include "game/level/grid.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "game/level/props.hpp"

namespace game {
namespace {

constexpr uint32_t BORDER = 3;  // this many cells on every side stay wall whatever the table says
constexpr float RAY_STEP = 0.05f;
constexpr float RAY_MAX = 80.0f;
constexpr float FREE_SPOT_HALF = 0.4f;
constexpr float TWO_PI = 6.2831855f;

// Float to int32 as the grid needs it: out-of-range values clamp, NaN gives 0 (always wall).
int32_t saturate_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool inside(int32_t c, int32_t r) { return c >= 0 && c < MAP_SIZE && r >= 0 && r < MAP_SIZE; }

int index_of(int32_t c, int32_t r) { return r * MAP_SIZE + c; }

bool in_style3_region(int x, int z) {
    return (x < 33 && z < 33) || (x >= 72 && z < 35) || (x < 27 && z >= 28);
}

bool touches_floor(const MapCells& cells, int x, int z) {
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dx = -1; dx <= 1; ++dx) {
            if ((dx != 0 || dz != 0) && inside(x + dx, z + dz) &&
                cells[index_of(x + dx, z + dz)] == CELL_FLOOR) {
                return true;
            }
        }
    }
    return false;
}

bool overlaps(const Cylinder& c, float x, float z, float margin) {
    const float dx = x - c.x;
    const float dz = z - c.z;
    const float d2 = dx * dx + dz * dz;
    const float reach = c.radius + margin;
    // A point on the very centre has no direction to be pushed along, so it counts as clear.
    return reach * reach > d2 && d2 > 1e-6f;
}

bool spot_fits(const MapGrid& map, float x, float z) {
    return box_fits(map, x, z, FREE_SPOT_HALF) && clear_of_cylinders(map, x, z, FREE_SPOT_HALF);
}

}  // namespace

MapCells build_map_cells(std::span<const FloorRect> rects) {
    MapCells carved;
    carved.fill(CELL_WALL);
    constexpr uint32_t lo = BORDER;
    constexpr uint32_t hi = MAP_SIZE - 1 - BORDER;
    for (const FloorRect& r : rects) {
        if (r.x0 > r.x1 || r.z0 > r.z1) continue;
        // Clipping to the carvable range first keeps the loops bounded for any table.
        const uint32_t x0 = std::max(r.x0, lo);
        const uint32_t x1 = std::min(r.x1, hi);
        const uint32_t z0 = std::max(r.z0, lo);
        const uint32_t z1 = std::min(r.z1, hi);
        for (uint32_t z = z0; z <= z1; ++z) {
            for (uint32_t x = x0; x <= x1; ++x) {
                carved[index_of(static_cast<int32_t>(x), static_cast<int32_t>(z))] = CELL_FLOOR;
            }
        }
    }
    // Styles are decided on the carved grid alone, so the result does not depend on scan order.
    MapCells cells = carved;
    for (int z = 0; z < MAP_SIZE; ++z) {
        for (int x = 0; x < MAP_SIZE; ++x) {
            if (carved[index_of(x, z)] != CELL_FLOOR && touches_floor(carved, x, z)) {
                cells[index_of(x, z)] = in_style3_region(x, z) ? CELL_WALL_STYLE3 : CELL_WALL;
            }
        }
    }
    return cells;
}

MapGrid build_map_grid() {
    MapGrid map;
    map.cells = build_map_cells();
    map.cylinders.reserve(CRATES.size() + BARRELS.size() + MOUNDS.size());
    for (const PropSpot& p : CRATES) map.cylinders.push_back({p.x, p.z, CRATE_RADIUS});
    for (const PropSpot& p : BARRELS) map.cylinders.push_back({p.x, p.z, BARREL_RADIUS});
    for (const PropSpot& p : MOUNDS) map.cylinders.push_back({p.x, p.z, MOUND_RADIUS});
    return map;
}

bool is_floor_cell(const MapGrid& map, float x, float z) {
    const int32_t c = saturate_i32(std::floor(x));
    const int32_t r = saturate_i32(std::floor(z));
    return inside(c, r) && map.cells[index_of(c, r)] == CELL_FLOOR;
}

bool box_fits(const MapGrid& map, float x, float z, float half) {
    return is_floor_cell(map, x - half, z - half) && is_floor_cell(map, x + half, z - half) &&
           is_floor_cell(map, x - half, z + half) && is_floor_cell(map, x + half, z + half);
}

bool clear_of_cylinders(const MapGrid& map, float x, float z, float margin) {
    for (const Cylinder& c : map.cylinders) {
        if (overlaps(c, x, z, margin)) return false;
    }
    return true;
}

glm::vec2 push_out_of_cylinders(const MapGrid& map, float x, float z, float half) {
    for (const Cylinder& c : map.cylinders) {
        if (!overlaps(c, x, z, half)) continue;
        const float dx = x - c.x;
        const float dz = z - c.z;
        const float d = std::sqrt(dx * dx + dz * dz);
        const float reach = c.radius + half;
        const float nx = c.x + dx / d * reach;
        const float nz = c.z + dz / d * reach;
        // Only the first overlap is resolved per call; a blocked push leaves the body in place.
        if (box_fits(map, nx, nz, half)) return {nx, nz};
        return {x, z};
    }
    return {x, z};
}

glm::vec2 find_free_spot(const MapGrid& map, float x, float z) {
    if (spot_fits(map, x, z)) return {x, z};
    for (int n = 1; n <= 7; ++n) {
        const float radius = static_cast<float>(n);
        for (int k = 0; k < 12; ++k) {
            const float theta = static_cast<float>(k) / 12.0f * TWO_PI;
            const float cx = x + radius * std::cos(theta);
            const float cz = z + radius * std::sin(theta);
            if (spot_fits(map, cx, cz)) return {cx, cz};
        }
    }
    return {x, z};
}

float wall_distance(const MapGrid& map, glm::vec3 origin, glm::vec3 dir) {
    // The step accumulates (rather than being i * step) so the samples drift slightly; shots
    // depend on exactly these sample points.
    float t = RAY_STEP;
    for (;;) {
        const float y = origin.y + dir.y * t;
        if (y <= 0.0f) return t;
        if (y < WALL_HEIGHT && !is_floor_cell(map, origin.x + dir.x * t, origin.z + dir.z * t)) {
            return t;
        }
        t = t + RAY_STEP;
        if (t >= RAY_MAX) return RAY_MAX;
    }
}

bool line_of_sight(const MapGrid& map, glm::vec2 from, glm::vec2 to) {
    // A NaN coordinate stands in no floor cell, so it is treated as a wall: no sight.
    if (std::isnan(from.x) || std::isnan(from.y) || std::isnan(to.x) || std::isnan(to.y)) return false;
    const float dx = to.x - from.x;
    const float dz = to.y - from.y;
    const float length = std::sqrt(dx * dx + dz * dz);
    const int32_t n = saturate_i32(std::ceil(8.0f * length));
    const float fn = static_cast<float>(n);
    for (int32_t i = 1; i < n; ++i) {
        const float t = static_cast<float>(i) / fn;
        if (!is_floor_cell(map, from.x + dx * t, from.y + dz * t)) return false;
    }
    return true;
}

}  // namespace game
