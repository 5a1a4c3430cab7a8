// Wheel contacts against the terrain: the cell walk shared by every terrain
// search, the deepest and the first touching triangle under a wheel, and the
// physics contact of a wheel with its tile friction, softness, friction
// direction and rolling resistance.
#include "bike/wheel_contact.h"

#include <cmath>
#include <cstring>

#include "bike/bike_state.h"
#include "bike/collision.h"
#include "bike/contact_readout.h"
#include "bike/float_vector.h"
#include "bike/physics_world.h"
#include "race/race_state.h"
#include "track/terrain.h"

// Finds where a tyre meets the terrain heightfield and turns the hit into a soft physics contact.
// get_terrain_walk bounds the search to a block of grid cells, get_cell_triangles splits each cell
// in two, and terrain_collide_wheel keeps the deepest hit while terrain_touch_wheel returns the
// first found centre outward. fill_wheel_contact stores the hit on the WheelContact, reads the
// tile's friction curve and builds the dContact; apply_wheel_contact then makes the joint with
// feedback and adds rolling resistance. This flag lets the deepest search skip cells lying wholly
// below the tyre.
int skip_low_terrain_cells = 1;

// Marks the end of a tile's friction curve: the lookup stops at the first speed equal to it.
static const float FRICTION_SPEED_EMPTY = 1048576.0f;
// Below this slip speed, slip function 2 uses the plain slip length.
static const float SLOW_SLIP = 0.0625f;
// Squared length under which a direction is too short to use.
static const float SHORT_DIRECTION = 1.0f / 1024.0f;
// Cell indices stay within this (exact in floats, far from int limits).

static float clamp_index_float(float value, float low, float high)
{
    // Called only after walk_span has ruled out NaN, so both bounds are ordered numbers.
    return value < low ? low : value > high ? high : value;
}

// One axis of the walk: cells first..last, at most TERRAIN_WALK_LIMIT of
// them nearest the centre.
static int walk_span(float centre, float half_width, float cell, int *first, int *last)
{
    // Centre 5, half width 2 and cell 2 give low floor(1.5) = 1 and high ceil(3.5) - 1 = 3, so
    // cells 1..3 cover x 2..8, which contains 3..7.
    float low = floorf((centre - half_width) / cell);
    float high = ceilf((centre + half_width) / cell) - 1.0f;
    if (!(low <= high))
        return 0;   // empty, or not a number
    // Clamping keeps the later int conversion in range for huge coordinates.
    low = clamp_index_float(low, -WALK_INDEX_LIMIT, WALK_INDEX_LIMIT);
    high = clamp_index_float(high, -WALK_INDEX_LIMIT, WALK_INDEX_LIMIT);
    const float limit = (float)TERRAIN_WALK_LIMIT;
    // With too many cells, a window of exactly the limit is centred on the wheel's own cell and
    // then slid back inside low..high.
    if (high - low + 1.0f > limit) {
        float middle = clamp_index_float(floorf(centre / cell), low, high);
        float start = middle - (limit / 2.0f - 1.0f);
        if (start < low)
            start = low;
        if (start + limit - 1.0f > high)
            start = high - (limit - 1.0f);
        low = start;
        high = start + limit - 1.0f;
    }
    *first = (int)low;
    *last = (int)high;
    return 1;
}

int get_terrain_walk(const Terrain *terrain, float x, float z, float half_width, TerrainWalk *walk)
{
    // A terrain without heights or cells gives no walk, so both searches report no contact.
    if (!terrain || !terrain->heights || terrain->side < 1)
        return 0;
    float cell = terrain->cell;
    if (!(cell > 0.0f) || !std::isfinite(cell))
        return 0;
    // Columns follow x and rows follow z; an empty span on either axis gives no walk.
    return walk_span(x, half_width, cell, &walk->first_column, &walk->last_column) &&
           walk_span(z, half_width, cell, &walk->first_row, &walk->last_row);
}

// Past the grid a corner keeps its own x and z and takes the nearest edge
// sample's height.
static void grid_corner(const Terrain *terrain, int column, int row, float *out)
{
    out[0] = (float)column * terrain->cell;
    out[1] = terrain_grid_height(terrain, terrain->heights, column, row);
    out[2] = (float)row * terrain->cell;
}

float get_cell_top(const Terrain *terrain, int column, int row)
{
    const float *h = terrain->heights;
    float a = terrain_grid_height(terrain, h, column, row), b = terrain_grid_height(terrain, h, column + 1, row);
    float c = terrain_grid_height(terrain, h, column, row + 1), d = terrain_grid_height(terrain, h, column + 1, row + 1);
    // A corner that is not a number keeps the cell in the search.
    if (!(a == a && b == b && c == c && d == d))
        return INFINITY;
    // The highest corner bounds both flat triangles of the cell.
    float first = a > b ? a : b, second = c > d ? c : d;
    return first > second ? first : second;
}

void get_cell_triangles(const Terrain *terrain, int column, int row, float triangles[2][3][3])
{
    // Diagonal (i, j)-(i+1, j+1) when column and row have the same parity.
    int p = ((column ^ row) & 1) == 0;
    // When p is 1, triangle 0 is (i,j),(i,j+1),(i+1,j+1) and triangle 1 is
    // (i+1,j+1),(i+1,j),(i,j), which share the main diagonal. When p is 0 they are
    // (i,j),(i,j+1),(i+1,j) and (i+1,j+1),(i+1,j),(i,j+1), which share the other diagonal.
    grid_corner(terrain, column, row, triangles[0][0]);
    grid_corner(terrain, column, row + 1, triangles[0][1]);
    grid_corner(terrain, column + 1, row + p, triangles[0][2]);
    grid_corner(terrain, column + 1, row + 1, triangles[1][0]);
    grid_corner(terrain, column + 1, row, triangles[1][1]);
    grid_corner(terrain, column, row + 1 - p, triangles[1][2]);
}

void clean_contact_normal(float *normal)
{
    // A downward normal is flattened when it has enough sideways part, else replaced by straight
    // up. For example, (0.6, -0.8, 0) becomes (0.6, 0, 0) and then (1, 0, 0), while (0.01, -1, 0),
    // with squared side 0.0001 under 1/1024, becomes (0, 1, 0).
    if (normal[1] < 0.0f) {
        if (normal[0] * normal[0] + normal[2] * normal[2] >= SHORT_DIRECTION)
            normal[1] = 0.0f;
        else
            vecf_set(normal, 0.0f, 1.0f, 0.0f);
    }
    float length = vecf_length(normal);
    // A zero or non-finite length also falls back to straight up, so the result is a unit vector.
    if (length > 0.0f && std::isfinite(length))
        vecf_scale(normal, normal, 1.0f / length);
    else
        vecf_set(normal, 0.0f, 1.0f, 0.0f);
}

int get_wheel_ring(const WheelContact *wheel, float *centre, float *axis)
{
    if (!wheel || !wheel->body)
        return 0;
    const dReal *position = dBodyGetPosition(wheel->body);
    dVector3 axle;
    // The axle is stored in body coordinates; the world axle point minus the centre gives the axis
    // in world space, not normalised.
    dBodyGetRelPointPos(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle);
    for (int k = 0; k < 3; k++) {
        centre[k] = (float)position[k];
        axis[k] = (float)(axle[k] - position[k]);
    }
    return 1;
}

int terrain_collide_wheel(const Terrain *terrain, const WheelContact *wheel, float *point,
                          float *normal, float *depth)
{
    float c[3], a[3];
    if (!get_wheel_ring(wheel, c, a))
        return 0;
    float R = wheel->rim_radius, r = wheel->tyre_radius;
    TerrainWalk walk;
    if (!get_terrain_walk(terrain, c[0], c[2], R + r, &walk))
        return 0;
    // No point of the tyre lies lower than R + r below the centre.
    float bottom = c[1] - (R + r) - CELL_SKIP_MARGIN;
    float best = 0.0f, best_point[3] = {0, 0, 0}, best_normal[3] = {0, 1, 0};
    for (int row = walk.first_row; row <= walk.last_row; row++)
        for (int column = walk.first_column; column <= walk.last_column; column++) {
            // A cell topped below bottom cannot reach the tyre; clearing the flag tests every
            // cell.
            if (skip_low_terrain_cells && get_cell_top(terrain, column, row) < bottom)
                continue;
            float tri[2][3][3];
            get_cell_triangles(terrain, column, row, tri);
            for (int k = 0; k < 2; k++) {
                float p[3], n[3];
                float d = collide_wheel_triangle(c, a, R, r, tri[k][0], tri[k][1], tri[k][2], p, n);
                // Only a strictly deeper hit replaces the best, so among equal depths the first
                // found wins, and a depth of zero or NaN never counts.
                if (d > best) {
                    best = d;
                    vecf_copy(best_point, p);
                    vecf_copy(best_normal, n);
                }
            }
        }
    if (!(best > 0.0f))
        return 0;
    // Only the winning normal is cleaned.
    clean_contact_normal(best_normal);
    vecf_copy(point, best_point);
    vecf_copy(normal, best_normal);
    *depth = best;
    return 1;
}

// The k-th index of a run visited from its middle outward: middle, +1, -1,
// +2, -2, ...
static int centre_out_index(int first, int count, int k)
{
    // With first 3 and count 4, the middle is 4, and k = 0, 1, 2, 3 give 4, 5, 3, 6, covering
    // every index once.
    int middle = first + (count - 1) / 2;
    return (k & 1) ? middle + k / 2 + 1 : middle - k / 2;
}

int terrain_touch_wheel(const Terrain *terrain, const WheelContact *wheel, float *point,
                        float *normal, float *depth)
{
    float c[3], a[3];
    if (!get_wheel_ring(wheel, c, a))
        return 0;
    float R = wheel->rim_radius, r = wheel->tyre_radius;
    TerrainWalk walk;
    if (!get_terrain_walk(terrain, c[0], c[2], R + r, &walk))
        return 0;
    int rows = walk.last_row - walk.first_row + 1;
    int columns = walk.last_column - walk.first_column + 1;
    // Cells nearest the walk's middle are tried first. The search returns on the first touching
    // triangle rather than the deepest, and it never skips low cells.
    for (int i = 0; i < rows; i++) {
        int row = centre_out_index(walk.first_row, rows, i);
        for (int j = 0; j < columns; j++) {
            int column = centre_out_index(walk.first_column, columns, j);
            float tri[2][3][3];
            get_cell_triangles(terrain, column, row, tri);
            for (int k = 0; k < 2; k++) {
                float p[3], n[3];
                float d = touch_wheel_triangle(c, a, R, r, tri[k][0], tri[k][1], tri[k][2], p, n);
                if (d > 0.0f) {
                    clean_contact_normal(n);
                    vecf_copy(point, p);
                    vecf_copy(normal, n);
                    *depth = d;
                    return 1;
                }
            }
        }
    }
    return 0;
}

float wheel_friction_speed(const TileInfo *tile, const WheelContact *wheel)
{
    float slip = vecf_length(wheel->contact_velocity);
    // Other slip functions, and slower slips, use the contact point's full speed.
    if (tile->slip_function != 2 || !(slip >= SLOW_SLIP))
        return slip;
    // The rolling speed along the slip: the ground velocity of the contact
    // point without the spin about the axle.
    float ground[3];
    get_contact_ground_velocity(wheel, ground);
    // The ground velocity is projected on the slip direction and clamped to ±slip; slip 2 with
    // projection 3 gives 2.
    float s = vecf_dot(ground, wheel->contact_velocity) / slip;
    return s < -slip ? -slip : s > slip ? slip : s;
}

static float clamp_unit(float t)
{
    return t >= 0.0f ? (t <= 1.0f ? t : 1.0f) : 0.0f;   // a NaN becomes 0
}

float lookup_tile_friction(const TileInfo *tile, float speed)
{
    const float *speeds = tile->friction_speed;
    const float *values = tile->friction_value;
    // 0, and any value outside 0..2: interpolated in squared speeds.
    int squared = tile->slip_function != 1 && tile->slip_function != 2;
    float s2 = speed * speed;
    int k = 0;
    // k stops at the first point faster than the speed, at the end marker or at the end of the
    // table.
    for (; k < TILE_CURVE_POINTS; k++) {
        if (speeds[k] == FRICTION_SPEED_EMPTY)
            break;
        if (squared ? speeds[k] * speeds[k] > s2 : speeds[k] > speed)
            break;
    }
    // A speed below the first point, or a curve empty from its start, takes the first value.
    if (k == 0)
        return values[0];
    if (k == TILE_CURVE_POINTS)
        return values[k - 1];
    if (speeds[k] == FRICTION_SPEED_EMPTY)
        return values[k - 1];
    float t;
    // Squared mode is linear in speed squared: points 10 and 20 with speed 15 give t = (225 - 100)
    // / (400 - 100), about 0.417, not 0.5.
    if (squared) {
        float low = speeds[k - 1] * speeds[k - 1];
        t = (s2 - low) / (speeds[k] * speeds[k] - low);
    } else {
        t = (speed - speeds[k - 1]) / (speeds[k] - speeds[k - 1]);
    }
    // Clamping also covers equal neighbouring speeds, whose zero divisor gives infinity or NaN.
    t = clamp_unit(t);
    return values[k - 1] + t * (values[k] - values[k - 1]);
}

void lookup_roll_resist(const TileInfo *tile, float speed, float *light, float *full)
{
    const float *speeds = tile->roll_resist_speed;
    int k = 0;
    // Here a zero speed ends the curve, unlike the friction curve's marker.
    while (k < TILE_CURVE_POINTS && speeds[k] != 0.0f && !(speeds[k] > speed))
        k++;
    // Outside the curve, the nearest end pair is used without interpolation.
    if (k == 0 || k == TILE_CURVE_POINTS || speeds[k] == 0.0f) {
        int i = k == 0 ? 0 : k - 1;
        *light = tile->roll_resist_value[i][0];
        *full = tile->roll_resist_value[i][1];
        return;
    }
    float t = clamp_unit((speed - speeds[k - 1]) / (speeds[k] - speeds[k - 1]));
    const float *a = tile->roll_resist_value[k - 1], *b = tile->roll_resist_value[k];
    *light = a[0] + t * (b[0] - a[0]);
    *full = a[1] + t * (b[1] - a[1]);
}

int contact_softness(float kp, float kd, dReal *erp, dReal *cfm)
{
    // Negative or NaN gains count as zero.
    if (!(kp > 0.0f))
        kp = 0.0f;
    if (!(kd > 0.0f))
        kd = 0.0f;
    // With step h, a spring kp and a damper kd become erp = h·kp / (h·kp + kd) and cfm = 1 / (h·kp
    // + kd). With both gains zero, nothing is written and 0 is returned.
    float hk = TIC_LENGTH * kp;
    float sum = hk + kd;
    if (!(sum > 0.0f) || !std::isfinite(sum))
        return 0;
    *erp = hk / sum;
    *cfm = 1.0f / sum;
    return 1;
}

int contact_is_usable(const float *point, const float *normal, float depth)
{
    // Depth must be positive and every value within CONTACT_COORDINATE_LIMIT; the negated
    // comparisons also reject NaN.
    if (!vecf_finite(point) || !vecf_finite(normal) || !(depth > 0.0f))
        return 0;
    if (!(depth <= CONTACT_COORDINATE_LIMIT))
        return 0;
    for (int k = 0; k < 3; k++)
        if (!(fabsf(point[k]) <= CONTACT_COORDINATE_LIMIT))
            return 0;
    return vecf_length_squared(normal) > 0.0f;
}

int fill_wheel_contact(const Terrain *terrain, WheelContact *wheel, float grip, dContact *contact,
                       float *compression)
{
    float point[3], normal[3], depth;
    // With no hit, a depth of 0 marks the wheel off the ground; the other contact fields keep
    // their old values.
    if (!terrain_collide_wheel(terrain, wheel, point, normal, &depth)) {
        wheel->depth = 0.0f;
        return 0;
    }
    dVector3 velocity;
    dBodyGetPointVel(wheel->body, point[0], point[1], point[2], velocity);
    for (int k = 0; k < 3; k++)
        wheel->contact_velocity[k] = (float)velocity[k];
    vecf_copy(wheel->contact_point, point);
    vecf_copy(wheel->contact_normal, normal);
    wheel->depth = depth;

    const TileInfo *tile = terrain_tile_at(terrain, point[0], point[2]);
    // The tile's curve value is scaled by the caller's grip.
    float mu = lookup_tile_friction(tile, wheel_friction_speed(tile, wheel)) * grip;

    // Compression is depth over tyre radius clamped to 0..1, and a NaN becomes 0. Stiffness and
    // damping grow with its cube: c = 0.5 gives c3 = 0.125, kp = 4000 and kd = 487.5.
    float c = depth / wheel->tyre_radius;
    c = c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f;
    float c3 = c * c * c;
    float kp = 1000.0f + 24000.0f * c3;
    float kd = 200.0f + 2300.0f * c3;

    memset(contact, 0, sizeof *contact);
    contact->surface.mode = CONTACT_MODE_SOFT;
    contact->surface.mu = mu > 0.0f ? mu : 0.0f;   // also a NaN
    // The result is ignored; kp is at least 1000 here, so the sum is positive and the softness is
    // always written.
    contact_softness(kp, kd, &contact->surface.soft_erp, &contact->surface.soft_cfm);

    // Friction along the slip, or across the axle when the slip is slow.
    float d[3];
    vecf_cross(d, normal, wheel->contact_velocity);
    // d is the normal crossed with the slip velocity, in the contact plane at right angles to the
    // slip. When its squared length is under 1/1024 (length under 1/32), the normal crossed with
    // the world axle is used instead.
    if (!(vecf_length_squared(d) >= SHORT_DIRECTION)) {
        dVector3 axle;
        dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle);
        float a[3] = {(float)axle[0], (float)axle[1], (float)axle[2]};
        vecf_cross(d, normal, a);
    }
    float dd = vecf_length_squared(d);
    // Only a usable direction sets dContactFDir1; otherwise the contact goes without one.
    if (dd > 0.0f && std::isfinite(dd)) {
        float length = sqrtf(dd);
        for (int k = 0; k < 3; k++)
            contact->fdir1[k] = d[k] / length;
        contact->surface.mode |= dContactFDir1;
    }
    for (int k = 0; k < 3; k++) {
        contact->geom.pos[k] = point[k];
        contact->geom.normal[k] = normal[k];
    }
    contact->geom.depth = depth;
    *compression = c;
    return 1;
}

int terrain_contact_wheel(const Terrain *terrain, WheelContact *wheel, float grip)
{
    dContact contact;
    float compression;
    if (!fill_wheel_contact(terrain, wheel, grip, &contact, &compression))
        return 0;
    apply_wheel_contact(terrain, wheel, &contact, compression);
    return 1;
}

void apply_wheel_contact(const Terrain *terrain, WheelContact *wheel, const dContact *contact,
                         float compression)
{
    // Reads the fields fill_wheel_contact stored, so this must follow it for the same wheel.
    if (contact_is_usable(wheel->contact_point, wheel->contact_normal, wheel->depth)) {
        dJointID joint = create_contact_joint(contact, wheel->body, nullptr);
        // The feedback holds the force the ground applied, which the tyre-rut pass reads from
        // wheel->feedback after the step.
        if (joint)
            dJointSetFeedback(joint, &wheel->feedback);
    }

    // Rolling resistance: against the ground speed, proportional up to
    // 1 ft/s and constant above, growing with the tyre's compression.
    const float *n = wheel->contact_normal;
    const dReal *velocity = dBodyGetLinearVel(wheel->body);
    float u[3] = {(float)velocity[0], (float)velocity[1], (float)velocity[2]};
    float along[3];
    // The velocity with its part along the normal removed, which is the speed along the ground.
    vecf_add_scaled(along, u, n, -vecf_dot(u, n));
    float q = vecf_length(along);
    const float *p = wheel->contact_point;
    const TileInfo *tile = terrain_tile_at(terrain, p[0], p[2]);
    float light, full;
    lookup_roll_resist(tile, q, &light, &full);
    // Light 2, full 10 and compression 0.25 give K = 2 + 8 × 0.25 = 4.
    float K = light + (full - light) * compression;
    // Above 1 ft/s the direction is normalised and the force is K; at 0.5 ft/s it stays unscaled,
    // giving a force of 0.5K.
    if (q > 1.0f)
        vecf_scale(along, along, 1.0f / q);
    add_body_force(wheel->body, -K * along[0], -K * along[1], -K * along[2]);
}
