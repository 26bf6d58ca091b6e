// Which world boxes the solid columns of an OcclusionGrid hide from an eye. Seen from above, a
// box is hidden when every direction from the eye toward it first crosses a solid cell lying
// wholly nearer than the box's nearest point. With the eye and the box below the columns' top,
// each such line of sight then meets a column below its top, and any part of the box below the
// floor is behind the floor. The test is exact up to that nearer-than rule and errs toward
// drawing. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/render/render.hpp"

namespace engine::detail {

class GridOcclusion {
public:
    // The hidden flag of each box from `eye`. All false when the grid cannot hide anything from
    // there: the eye outside the grid, in a solid cell, or not strictly between floor and top.
    void hidden(const OcclusionGrid& grid, Vec3 eye, const std::vector<Aabb>& boxes, std::vector<uint8_t>& out);

private:
    struct Interval {
        float lo, hi;  // directions in radians, -pi..pi, lo <= hi
    };
    struct Occluder {
        float far;  // distance of its farthest corner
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
};

}  // namespace engine::detail
