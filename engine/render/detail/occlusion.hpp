// Which world boxes the solid columns and the floor of an OcclusionGrid hide from an eye over
// the grid and above its floor. A box wholly below the floor is hidden where it lies under the
// grid. From an eye on open floor below the columns' top, a box (or what is left of it off the
// grid) no higher than the top is hidden when, seen from above, every direction from the eye
// toward it enters a solid cell before it can reach the box: nearer than the box's nearest
// point, or anywhere on the grid for a part off the grid. Each such line of sight then meets a
// column below its top, or dips below the floor on the grid before it gets there. The test
// errs toward drawing. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/render/render.hpp"

namespace engine::detail {

struct GridOcclusionInterval {
    float lo, hi;  // directions in radians, -pi..pi, lo <= hi
};

class GridOcclusion {
public:
    // The hidden flag of each box from `eye`. All false when the eye is off the grid or not above
    // its floor.
    void hidden(const OcclusionGrid& grid, Vec3 eye, const std::vector<Aabb>& boxes, std::vector<uint8_t>& out);

private:
    using Interval = GridOcclusionInterval;
    struct Occluder {
        float far;  // the farthest a line of sight can enter it
        Interval a, b;  // b.lo > b.hi when unused (the cell straddles the direction -pi)
    };
    struct Query {
        float near;
        Interval a, b;
        size_t box;
    };
    void add(Interval i);
    bool covered(Interval i) const;

    std::vector<Occluder> occluders_;
    std::vector<Query> queries_;
    std::vector<Interval> blocked_;  // sorted, disjoint
    std::vector<uint8_t> parts_left_;  // per box: parts not yet found hidden
};

}  // namespace engine::detail
