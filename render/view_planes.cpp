// The clip planes of one view. A point of the view at distance d from the
// eye lies at depth d / |(x, y, -1)| along the view axis, (x, y) its place
// at distance 1; the longest such ray runs through a corner of the view.
// So when the ground keeps a distance c from the eye, a near plane at c
// over that corner's length cuts none of it, whatever the field of view,
// the window's shape or the way the camera is turned or rolled.
#include "render/view_planes.h"

#include <cmath>

#include "track/terrain.h"

// The farthest the clearance is looked for, in cells each way from the eye.
static const int CLEARANCE_CELLS = 32;

void compute_view_tangents(float width, float height, float field_of_view, double *half_width,
                           double *half_height)
{
    field_of_view = field_of_view < 1.0f ? 1.0f : field_of_view > 179.0f ? 179.0f : field_of_view;
    width = width >= 1.0f ? (width < 65536.0f ? width : 65536.0f) : 1.0f;
    height = height >= 1.0f ? (height < 65536.0f ? height : 65536.0f) : 1.0f;
    double half = field_of_view * M_PI / 360.0;
    if (width / height > 4.0f / 3.0f) {
        *half_height = 0.75 * tan(half);
        *half_width = (double)width / height * *half_height;
    } else {
        *half_width = tan(half);
        *half_height = *half_width * height / width;
    }
}

void hold_track_planes(double track_near, double track_far, double *near_plane, double *far_plane)
{
    double n = track_near, f = track_far;
    if (!(n > 0.0) || !std::isfinite(n))
        n = 0.25;
    if (!(f > n * 1.0009765625) || !std::isfinite(f))
        f = n * 1.0009765625 + 1.0 / 1024.0;
    *near_plane = n;
    *far_plane = f;
}

// Length of the ray through a corner of the view, per unit of depth.
static double corner_ray_length(double half_width, double half_height)
{
    return sqrt(1.0 + half_width * half_width + half_height * half_height);
}

double compute_ground_reach(double track_near, double half_width, double half_height)
{
    return track_near * corner_ray_length(half_width, half_height) / VIEW_GROUND_MARGIN;
}

// Squared distance from p to the triangle a, b, c: the nearest point found
// by the region of the triangle's plane p falls in (a vertex, an edge or
// the inside).
static double triangle_distance_squared(const double *p, const double *a, const double *b, const double *c)
{
    double ab[3], ac[3], ap[3];
    for (int i = 0; i < 3; i++) {
        ab[i] = b[i] - a[i];
        ac[i] = c[i] - a[i];
        ap[i] = p[i] - a[i];
    }
    auto dot = [](const double *u, const double *v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    double q[3];
    auto at = [&](const double *o, const double *u, double s, const double *v, double t) {
        for (int i = 0; i < 3; i++)
            q[i] = o[i] + u[i] * s + (v ? v[i] * t : 0.0);
    };
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
    double cp[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    double d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp), d6 = dot(ac, cp);
    double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    if (d1 <= 0.0 && d2 <= 0.0) {
        at(a, ab, 0.0, nullptr, 0.0);
    } else if (d3 >= 0.0 && d4 <= d3) {
        at(b, ab, 0.0, nullptr, 0.0);
    } else if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        at(a, ab, d1 / (d1 - d3), nullptr, 0.0);
    } else if (d6 >= 0.0 && d5 <= d6) {
        at(c, ab, 0.0, nullptr, 0.0);
    } else if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        at(a, ac, d2 / (d2 - d6), nullptr, 0.0);
    } else if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        double bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        at(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)), nullptr, 0.0);
    } else {
        double sum = va + vb + vc;
        at(a, ab, vb / sum, ac, vc / sum);
    }
    double e[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    return dot(e, e);
}

double compute_ground_clearance(const Terrain *terrain, const float *eye, double reach)
{
    if (!(reach > 0.0) || !std::isfinite(reach))
        return reach > 0.0 ? reach : 0.0;
    if (!terrain || !terrain->heights || terrain->side < 2 || !(terrain->cell > 0.0f))
        return reach;
    double p[3] = {eye[0], eye[1], eye[2]};
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return reach;
    double cell = terrain->cell;
    int last = terrain->side - 2;   // the last cell of a row
    // The cells within reach of the eye, at most CLEARANCE_CELLS each way:
    // past them the clearance is not known beyond their edge.
    double span = reach / cell;
    if (span > CLEARANCE_CELLS) {
        span = CLEARANCE_CELLS;
        reach = span * cell;
    }
    double low_x = floor(p[0] / cell - span), high_x = floor(p[0] / cell + span);
    double low_z = floor(p[2] / cell - span), high_z = floor(p[2] / cell + span);
    if (high_x < 0.0 || high_z < 0.0 || low_x > last || low_z > last)
        return reach;
    int c0 = low_x < 0.0 ? 0 : (int)low_x, c1 = high_x > last ? last : (int)high_x;
    int r0 = low_z < 0.0 ? 0 : (int)low_z, r1 = high_z > last ? last : (int)high_z;
    double nearest = reach * reach;
    int side = terrain->side;
    auto corner = [&](int column, int row, double *out) {
        out[0] = column * cell;
        out[1] = terrain->heights[(size_t)row * side + column];
        out[2] = row * cell;
    };
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            double a[3], b[3], d[3], e[3];
            corner(c, r, a);
            corner(c + 1, r, b);
            corner(c + 1, r + 1, d);
            corner(c, r + 1, e);
            // Each cell split along the diagonal the terrain's fans use.
            double first, second;
            if (((c ^ r) & 1) == 0) {
                first = triangle_distance_squared(p, a, b, d);
                second = triangle_distance_squared(p, a, d, e);
            } else {
                first = triangle_distance_squared(p, a, b, e);
                second = triangle_distance_squared(p, b, d, e);
            }
            nearest = fmin(nearest, fmin(first, second));
        }
    return sqrt(nearest);
}

void choose_view_planes(double track_near, double track_far, double half_width, double half_height,
                        double clearance, double *near_plane, double *far_plane)
{
    double n, f;
    hold_track_planes(track_near, track_far, &n, &f);
    double safe = VIEW_GROUND_MARGIN * clearance / corner_ray_length(half_width, half_height);
    if (!(safe >= VIEW_NEAR_PLANE_FLOOR))
        safe = VIEW_NEAR_PLANE_FLOOR;   // a NaN too
    if (safe < n)
        n = safe;
    if (!(f > n * 1.0009765625))
        f = n * 1.0009765625 + 1.0 / 1024.0;
    *near_plane = n;
    *far_plane = f;
}
