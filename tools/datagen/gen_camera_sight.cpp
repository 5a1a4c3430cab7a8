// Track objects in a following camera's picture: their boxes projected as
// the game projects the view, bins on the ground plane to find those near
// a view, and the rule for when one spoils the picture.
#include "tools/datagen/gen_camera_sight.h"

#include <cmath>

int init_sight_obstacles(SightObstacles *obstacles)
{
    *obstacles = SightObstacles{};
    return init_growable_array(&obstacles->list, sizeof(SightObstacle));
}

int add_sight_obstacle(SightObstacles *obstacles, const SightObstacle &obstacle)
{
    SightObstacle *slot = (SightObstacle *)append_to_growable_array(&obstacles->list);
    if (!slot)
        return 0;
    *slot = obstacle;
    return 1;
}

// The reach of an object's box on the ground plane from its centre, each way.
static void obstacle_reach(const SightObstacle *o, float *rx, float *rz)
{
    *rx = fabsf(o->ax) * o->along + fabsf(o->az) * o->across;
    *rz = fabsf(o->az) * o->along + fabsf(o->ax) * o->across;
    if (o->card)
        *rx = *rz = o->across;
}

int bin_sight_obstacles(SightObstacles *obstacles, float extent)
{
    obstacles->cell = 24.0f;
    obstacles->side = (int)ceilf(extent / obstacles->cell) + 1;
    size_t bins = (size_t)obstacles->side * obstacles->side;
    obstacles->bins = (GrowableArray *)checked_calloc(bins, sizeof(GrowableArray));
    int count = obstacles->list.count;
    obstacles->stamps = (int *)checked_calloc(count > 0 ? (size_t)count : 1, sizeof(int));
    if (!obstacles->bins || !obstacles->stamps)
        return 0;
    for (size_t i = 0; i < bins; i++)
        if (!init_growable_array(&obstacles->bins[i], sizeof(int)))
            return 0;
    const SightObstacle *all = (const SightObstacle *)obstacles->list.data;
    for (int k = 0; k < count; k++) {
        float rx, rz;
        obstacle_reach(&all[k], &rx, &rz);
        int a0 = (int)floorf((all[k].x - rx) / obstacles->cell), a1 = (int)floorf((all[k].x + rx) / obstacles->cell);
        int b0 = (int)floorf((all[k].z - rz) / obstacles->cell), b1 = (int)floorf((all[k].z + rz) / obstacles->cell);
        for (int b = b0 < 0 ? 0 : b0; b <= b1 && b < obstacles->side; b++)
            for (int a = a0 < 0 ? 0 : a0; a <= a1 && a < obstacles->side; a++) {
                int *slot = (int *)append_to_growable_array(&obstacles->bins[(size_t)b * obstacles->side + a]);
                if (!slot)
                    return 0;
                *slot = k;
            }
    }
    return 1;
}

void free_sight_obstacles(SightObstacles *obstacles)
{
    if (obstacles->bins)
        for (int i = 0; i < obstacles->side * obstacles->side; i++)
            free_growable_array(&obstacles->bins[i]);
    checked_free(obstacles->bins);
    checked_free(obstacles->stamps);
    free_growable_array(&obstacles->list);
    *obstacles = SightObstacles{};
}

void aim_follow_picture(const float *eye, const float *target, float frame, float aspect, FollowPicture *picture)
{
    float d[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    float distance = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float level = hypotf(d[0], d[2]);
    for (int i = 0; i < 3; i++) {
        picture->eye[i] = eye[i];
        picture->forward[i] = distance > 0.0f ? d[i] / distance : (i == 2 ? 1.0f : 0.0f);
    }
    // Right: level, across the view; up completes the frame.
    float rx = level > 0.0f ? -d[2] / level : -1.0f, rz = level > 0.0f ? d[0] / level : 0.0f;
    picture->right[0] = rx, picture->right[1] = 0.0f, picture->right[2] = rz;
    // Up = right x forward: the camera's frame as the game's, right-handed.
    const float *f = picture->forward;
    picture->up[0] = -rz * f[1];
    picture->up[1] = rz * f[0] - rx * f[2];
    picture->up[2] = rx * f[1];
    // The follow camera's field of view: 2 atan(frame / distance) across 4:3.
    float tangent = distance > 0.0f ? frame / distance : 1.0f;
    picture->ty = 0.75f * tangent;
    picture->tx = (aspect > 4.0f / 3.0f ? aspect : 4.0f / 3.0f) * picture->ty;
    picture->depth = distance;
}

static float dot3(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The nearest depth a picture shows, as the game's near plane.
static const float PICTURE_NEAR = 0.5f;

// An object's box in the world: its horizontal axes and half extents. A
// card stands across the view, as the game turns billboards to the camera.
struct PlacedBox {
    float x, z, ax, az, along, across, y0, y1;
};

static PlacedBox placed_box(const FollowPicture *p, const SightObstacle *o)
{
    if (o->card)
        return PlacedBox{o->x, o->z, p->right[0], p->right[2], o->across, 0.01f, o->y0, o->y1};
    return PlacedBox{o->x, o->z, o->ax, o->az, o->along, o->across, o->y0, o->y1};
}

// Corner i of the box: bit 0 along, bit 1 across, bit 2 up.
static void box_corner(const PlacedBox &b, int i, float *c)
{
    float a = i & 1 ? b.along : -b.along, w = i & 2 ? b.across : -b.across;
    c[0] = b.x + a * b.ax + w * b.az;
    c[1] = i & 4 ? b.y1 : b.y0;
    c[2] = b.z + a * b.az - w * b.ax;
}

// The box's outline points in the picture: its corners past the near
// plane and where its edges cross it; the count (0: wholly behind).
static int outline_points(const FollowPicture *p, const PlacedBox &b, float (*points)[2])
{
    float corners[8][3], depths[8];
    for (int i = 0; i < 8; i++) {
        box_corner(b, i, corners[i]);
        float v[3] = {corners[i][0] - p->eye[0], corners[i][1] - p->eye[1], corners[i][2] - p->eye[2]};
        depths[i] = dot3(v, p->forward);
    }
    int n = 0;
    auto add = [&](const float *point) {
        float v[3] = {point[0] - p->eye[0], point[1] - p->eye[1], point[2] - p->eye[2]};
        float depth = fmaxf(dot3(v, p->forward), PICTURE_NEAR);
        points[n][0] = dot3(v, p->right) / (depth * p->tx);
        points[n][1] = dot3(v, p->up) / (depth * p->ty);
        n++;
    };
    for (int i = 0; i < 8; i++) {
        if (depths[i] >= PICTURE_NEAR)
            add(corners[i]);
        for (int k = 0; k < 3; k++) {
            int j = i ^ (1 << k);
            if (j < i || (depths[i] >= PICTURE_NEAR) == (depths[j] >= PICTURE_NEAR))
                continue;
            float u = (PICTURE_NEAR - depths[i]) / (depths[j] - depths[i]);
            float cross[3];
            for (int c = 0; c < 3; c++)
                cross[c] = corners[i][c] + (corners[j][c] - corners[i][c]) * u;
            add(cross);
        }
    }
    return n;
}

static float turn(const float *o, const float *a, const float *b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The convex hull of the points, counter-clockwise, into hull (room for
// 2n); its count.
static int convex_hull(float (*points)[2], int n, float (*hull)[2])
{
    // Sorted by x, then y (few points: insertion sort).
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && (points[j][0] < points[j - 1][0] ||
                                  (points[j][0] == points[j - 1][0] && points[j][1] < points[j - 1][1]));
             j--) {
            float t[2] = {points[j][0], points[j][1]};
            points[j][0] = points[j - 1][0], points[j][1] = points[j - 1][1];
            points[j - 1][0] = t[0], points[j - 1][1] = t[1];
        }
    int k = 0;
    for (int pass = 0; pass < 2; pass++) {
        int start = k;
        for (int i = 0; i < n; i++) {
            const float *q = points[pass ? n - 1 - i : i];
            while (k >= start + 2 && turn(hull[k - 2], hull[k - 1], q) <= 0.0f)
                k--;
            hull[k][0] = q[0], hull[k][1] = q[1];
            k++;
        }
        k--;   // the last point starts the other chain
    }
    return k < 0 ? 0 : k;
}

// The area of a convex polygon's part inside the picture (-1..1 both ways).
static float area_in_picture(const float (*polygon)[2], int n)
{
    float a[48][2], b[48][2];
    for (int i = 0; i < n; i++)
        a[i][0] = polygon[i][0], a[i][1] = polygon[i][1];
    // Clipped against each of the four edges in turn.
    for (int edge = 0; edge < 4 && n > 0; edge++) {
        int axis = edge & 1;
        float sign = edge < 2 ? 1.0f : -1.0f;   // keep sign * v <= 1
        int m = 0;
        for (int i = 0; i < n; i++) {
            const float *p = a[i], *q = a[(i + 1) % n];
            float dp = sign * p[axis] - 1.0f, dq = sign * q[axis] - 1.0f;
            if (dp <= 0.0f && m < 48)
                b[m][0] = p[0], b[m][1] = p[1], m++;
            if ((dp < 0.0f) != (dq < 0.0f) && dp != dq && m < 48) {
                float u = dp / (dp - dq);
                b[m][0] = p[0] + (q[0] - p[0]) * u, b[m][1] = p[1] + (q[1] - p[1]) * u;
                m++;
            }
        }
        n = m;
        for (int i = 0; i < n; i++)
            a[i][0] = b[i][0], a[i][1] = b[i][1];
    }
    float area = 0.0f;
    for (int i = 0; i < n; i++)
        area += a[i][0] * a[(i + 1) % n][1] - a[(i + 1) % n][0] * a[i][1];
    return fabsf(area) * 0.5f;
}

// Whether the segment from the eye to the point passes through the box.
static int sight_meets_box(const float *eye, const float *point, const PlacedBox &b)
{
    // In the box's own frame: along, across, up.
    float e[3], d[3];
    float ex = eye[0] - b.x, ez = eye[2] - b.z, dx = point[0] - eye[0], dz = point[2] - eye[2];
    e[0] = ex * b.ax + ez * b.az, e[1] = ex * b.az - ez * b.ax, e[2] = eye[1];
    d[0] = dx * b.ax + dz * b.az, d[1] = dx * b.az - dz * b.ax, d[2] = point[1] - eye[1];
    float low[3] = {-b.along, -b.across, b.y0}, high[3] = {b.along, b.across, b.y1};
    float t0 = 0.0f, t1 = 1.0f;
    for (int k = 0; k < 3; k++) {
        if (fabsf(d[k]) < 1e-9f) {
            if (e[k] < low[k] || e[k] > high[k])
                return 0;
            continue;
        }
        float ta = (low[k] - e[k]) / d[k], tb = (high[k] - e[k]) / d[k];
        t0 = fmaxf(t0, fminf(ta, tb));
        t1 = fminf(t1, fmaxf(ta, tb));
        if (t0 > t1)
            return 0;
    }
    return 1;
}

float obstacle_picture_share(const FollowPicture *p, const SightObstacle *o)
{
    PlacedBox b = placed_box(p, o);
    float centre[3] = {o->x - p->eye[0], 0.5f * (o->y0 + o->y1) - p->eye[1], o->z - p->eye[2]};
    if (dot3(centre, p->forward) >= p->depth)
        return 0.0f;   // beside or behind the rider: the picture's background
    float points[20][2], hull[40][2];
    int n = outline_points(p, b, points);
    return n >= 3 ? area_in_picture(hull, convex_hull(points, n, hull)) / 4.0f : 0.0f;
}

int obstacle_hides_rider(const FollowPicture *p, const SightObstacle *o, const float *rider_ground)
{
    PlacedBox b = placed_box(p, o);
    // Sight lines to his body, three across at three heights.
    for (int i = 0; i < 9; i++) {
        float side = (float)(i % 3 - 1) * RIDER_HALF_WIDTH;
        float height = RIDER_LOW + (RIDER_HIGH - RIDER_LOW) * 0.5f * (float)(i / 3);
        float point[3] = {rider_ground[0] + side * p->right[0], rider_ground[1] + height,
                          rider_ground[2] + side * p->right[2]};
        if (sight_meets_box(p->eye, point, b))
            return 1;
    }
    return 0;
}

int obstacle_covers_rider(const FollowPicture *p, const SightObstacle *o, const float *rider_ground)
{
    return obstacle_hides_rider(p, o, rider_ground) ||
           obstacle_picture_share(p, o) > PLACEMENT_MARGIN * MOST_OF_PICTURE;
}

int pictures_clear_of_obstacles(SightObstacles *obstacles, const FollowPicture *pictures, int count,
                                const float *rider_ground)
{
    if (!obstacles->bins || count <= 0)
        return 1;
    // The widest picture's footprint holds the others'.
    const FollowPicture *p = &pictures[0];
    for (int i = 1; i < count; i++)
        if (pictures[i].tx > p->tx)
            p = &pictures[i];
    obstacles->stamp++;
    const SightObstacle *all = (const SightObstacle *)obstacles->list.data;
    float level = hypotf(p->forward[0], p->forward[2]);
    float reach = p->depth * level;   // to the rider, on the ground plane
    float fx = level > 0.0f ? p->forward[0] / level : 0.0f, fz = level > 0.0f ? p->forward[2] / level : 1.0f;
    float cell = obstacles->cell, step = cell * 0.5f;
    // The picture's footprint to the rider: half as wide again as its
    // widest level half width, for the tilt of the view.
    float spread = p->tx * 1.5f;
    for (float s = 0.0f; s <= reach + step; s += step) {
        float cx = p->eye[0] + fx * s, cz = p->eye[2] + fz * s;
        float w = spread * s + step;
        for (float u = -w; u <= w + step * 0.5f; u += step) {
            float x = cx - fz * u, z = cz + fx * u;
            int a = (int)floorf(x / cell), b = (int)floorf(z / cell);
            if (a < 0 || b < 0 || a >= obstacles->side || b >= obstacles->side)
                continue;
            const GrowableArray *bin = &obstacles->bins[(size_t)b * obstacles->side + a];
            for (int i = 0; i < bin->count; i++) {
                int k = ((const int *)bin->data)[i];
                if (obstacles->stamps[k] == obstacles->stamp)
                    continue;
                obstacles->stamps[k] = obstacles->stamp;
                for (int n = 0; n < count; n++)
                    if (obstacle_covers_rider(&pictures[n], &all[k], rider_ground))
                        return 0;
            }
        }
    }
    return 1;
}
