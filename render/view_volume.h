// The volume a camera sees, as six planes taken from GL's projection and
// model-view matrices, and the test that puts a box wholly outside it, so
// that what could not reach a pixel is never sent. No GL.
#pragma once

// Planes in the model-view's space (world space for a scene's matrices):
// (a, b, c, d) with the inside where a x + b y + c z + d >= 0, (a, b, c) of
// unit length so that the value is a distance. Left, right, bottom, top,
// near, far. 1, or 0 when the matrices make no volume (a plane without a
// direction, or not a number).
int view_planes_from_matrices(const float *projection, const float *model_view, float planes[6][4]);

// 1 when the box from low to high lies farther than margin outside one of
// the planes (nothing in it can show), else 0.
int box_outside_view(const float planes[6][4], const float *low, const float *high, float margin);
