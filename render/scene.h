// The 3-D scene: the projection, and the whole world drawn for one camera
// (sky, terrain, bikes and riders, statues, billboards, ghost riders, text
// markers and lens flares) with the per-frame render statistics; each pass
// ends a stage of the main loop's stage timer.
#pragma once

#include "app/stage_timers.h"   // the passes are stages of the main loop's timer
#include "bike/bike_state.h"

// The projection tangents set_projection keeps: half the view's width and
// height at distance 1.
extern float view_half_width;
extern float view_half_height;
// The clip planes of the last projection: the track lighting's, or for a
// scene's view the near plane brought in to the ground near the eye.
extern float view_near_plane;
extern float view_far_plane;
// Alpha of the bikes' material; lowered only while a ghost rider is drawn.
extern float bike_alpha;


// How a rider is drawn: 0 any rider, 1 the viewed rider hidden, 2 the viewed
// rider in first person.
enum BikeDrawMode { BIKE_DRAW_OTHER = 0, BIKE_DRAW_VIEWED_HIDDEN = 1, BIKE_DRAW_VIEWED = 2 };

// Viewport and perspective for a window of width x height pixels and a field
// of view in degrees (horizontal, or that of a 4:3 frame on wider windows),
// between the track lighting's clip planes; leaves the model-view matrix
// current and the identity.
void set_projection(float width, float height, float field_of_view);
// The same for an eye that keeps the given distance from the ground (feet):
// the near plane comes in as far as that ground needs (see view_planes.h).
void set_view_projection(float width, float height, float field_of_view, double ground_clearance);
// The half side of the sky box around the eye that lies wholly between the
// near and far planes for a view of the given half extents (at distance 1):
// every pixel of the view sees the box, none of it clipped.
float compute_sky_box_scale(float half_width, float half_height, float near_plane, float far_plane);
// The fade of every slot (1 = drawn whole, below 1 = a ghost drawn with that
// alpha) and the draw mode of each, for a viewed slot (-1 for none).
void compute_rider_fades(int viewed_slot, float *fades, int *draw_modes);
// The scene's passes in drawing order. Each gives back the GL state, the
// matrices, the client arrays, the framebuffer and the shader it changes,
// so that no pass depends on what the one before it left; each starts on
// texture unit 0 with the fixed pipeline, in the state the scene set up
// for it.
enum ScenePass {
    SCENE_PASS_ANIMATED_TEXTURES,
    SCENE_PASS_GROUND_TEXTURES,
    SCENE_PASS_SKY,
    SCENE_PASS_TERRAIN,
    SCENE_PASS_BIKES,
    SCENE_PASS_STATUES,
    SCENE_PASS_BILLBOARDS,
    SCENE_PASS_GHOSTS,
    SCENE_PASS_LAP_POOL_LINES,
    SCENE_PASS_TEXT_MARKERS,
    SCENE_PASS_LENS_FLARES,
    SCENE_PASS_COUNT
};
// One pass of the scene for the camera (as render_scene takes it); a pass
// with nothing to draw does nothing.
void draw_scene_pass(int pass, const float *eye, const float *rotation, int viewed_slot);
// Draws the frame's 3-D part: eye in feet, rotation row-major whose columns
// are the camera's right, up and backward axes.
void render_scene(const float *eye, const float *rotation, float field_of_view, int viewed_slot);
