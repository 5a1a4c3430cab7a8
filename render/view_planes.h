// The clip planes of one view: the track's own planes wherever they are
// safe, the near plane brought in only as far as the ground near the eye
// needs at the view's field of view and window shape, so that no ground
// in sight is cut away. No GL.
#pragma once

struct Terrain;

// Of the distance from the eye to the ground, only this fraction is
// trusted to the near plane: the mesh drawn a few cells off is coarser than
// the height field it is measured on.
constexpr double VIEW_GROUND_MARGIN = 0.5;
// The nearest the near plane comes (feet), whatever the eye is against.
constexpr double VIEW_NEAR_PLANE_FLOOR = 1.0 / 64.0;

// The projection tangents of a window of width x height pixels and a field
// of view in degrees (horizontal, or that of a 4:3 frame on wider windows),
// both held to what makes a frustum.
void compute_view_tangents(float width, float height, float field_of_view, double *half_width,
                           double *half_height);
// The track lighting's planes held to a pair that makes a frustum.
void hold_track_planes(double track_near, double track_far, double *near_plane, double *far_plane);
// The distance the ground must keep from the eye for the track's near
// plane to be safe in a view of the given half extents (at distance 1).
double compute_ground_reach(double track_near, double half_width, double half_height);
// The distance from the eye to the nearest point of the terrain's surface
// (the height field's triangles) within reach of it; reach when none is
// nearer, or when there is no terrain.
double compute_ground_clearance(const Terrain *terrain, const float *eye, double reach);
// The planes of a view whose eye keeps the given clearance from the
// ground: the track's, with the near plane brought in so that no point of
// the ground inside the view lies in front of it.
void choose_view_planes(double track_near, double track_far, double half_width, double half_height,
                        double clearance, double *near_plane, double *far_plane);
