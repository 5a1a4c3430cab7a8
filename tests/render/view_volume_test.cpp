// The view volume from a projection and a model-view matrix: which boxes lie
// wholly outside it, for a camera at the origin and one moved and turned.
#include "render/view_volume.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// GL's glFrustum matrix, column-major.
void frustum_matrix(float l, float r, float b, float t, float n, float f, float *m)
{
    for (int i = 0; i < 16; i++)
        m[i] = 0.0f;
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1.0f;
    m[14] = -2 * f * n / (f - n);
}

void identity_matrix(float *m)
{
    for (int i = 0; i < 16; i++)
        m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

struct BoxCase {
    const char *what;
    float low[3], high[3];
    int outside;
};

// The camera at the origin looking down -z: 90 degrees across (x within
// -z), 90 degrees up and down, near 1, far 100.
const BoxCase AT_ORIGIN[] = {
    {"ahead", {-1, -1, -11}, {1, 1, -9}, 0},
    {"reaching in from the left", {-30, -1, -11}, {-9, 1, -9}, 0},
    {"left, 2 beyond the plane", {-30, -1, -11}, {-11 - 2 * 1.4143f, 1, -10}, 1},
    {"right", {13.0f, -1, -11}, {20, 1, -10}, 1},
    {"below", {-1, -40, -11}, {1, -13.0f, -10}, 1},
    {"above", {-1, 13.0f, -11}, {1, 40, -10}, 1},
    {"behind the eye", {-1, -1, 2}, {1, 1, 5}, 1},
    {"across the near plane", {-0.2f, -0.2f, -1.5f}, {0.2f, 0.2f, 0.2f}, 0},
    {"beyond the far plane", {-1, -1, -130}, {1, 1, -102}, 1},
    {"across the far plane", {-1, -1, -130}, {1, 1, -99}, 0},
    {"around the eye", {-5, -5, -5}, {5, 5, 5}, 0},
    {"just outside, within the margin", {10.5f, -1, -10}, {11.0f, 1, -10}, 0},
    {"not a number", {NAN, -1, -11}, {NAN, 1, -9}, 0},
};

}  // namespace

TEST(ViewVolume, BoxesOutsideTheCameraAtTheOrigin)
{
    float projection[16], model_view[16], planes[6][4];
    frustum_matrix(-1, 1, -1, 1, 1, 100, projection);
    identity_matrix(model_view);
    ASSERT_EQ(view_planes_from_matrices(projection, model_view, planes), 1);
    for (const float *plane : planes)
        EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1.0f, 1e-5f);
    for (const BoxCase &c : AT_ORIGIN)
        EXPECT_EQ(box_outside_view(planes, c.low, c.high, 1.0f), c.outside) << c.what;
}

// The same camera moved to (500, 20, 300) and turned to look down +x (the
// model-view turns +x onto -z and takes the eye to the origin): each box
// moved and turned with it keeps its answer.
TEST(ViewVolume, BoxesOutsideAMovedAndTurnedCamera)
{
    float projection[16], model_view[16], planes[6][4];
    frustum_matrix(-1, 1, -1, 1, 1, 100, projection);
    // Columns: world x goes to view -z, world z to view x.
    const float m[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++)
        model_view[i] = m[i];
    const float eye[3] = {500, 20, 300};
    // The translation column: R * -eye.
    model_view[12] = -eye[2];
    model_view[13] = -eye[1];
    model_view[14] = eye[0];
    ASSERT_EQ(view_planes_from_matrices(projection, model_view, planes), 1);
    for (const BoxCase &c : AT_ORIGIN) {
        // A view point (x, y, z) is the world point eye + (-z, y, x).
        float low[3] = {eye[0] - c.high[2], eye[1] + c.low[1], eye[2] + c.low[0]};
        float high[3] = {eye[0] - c.low[2], eye[1] + c.high[1], eye[2] + c.high[0]};
        EXPECT_EQ(box_outside_view(planes, low, high, 1.0f), c.outside) << c.what;
    }
}

TEST(ViewVolume, MatricesThatMakeNoVolumeGiveNoPlanes)
{
    float projection[16], model_view[16], planes[6][4];
    identity_matrix(model_view);
    for (float &value : projection)
        value = 0.0f;
    EXPECT_EQ(view_planes_from_matrices(projection, model_view, planes), 0) << "all zero";
    frustum_matrix(-1, 1, -1, 1, 1, 100, projection);
    model_view[12] = NAN;
    EXPECT_EQ(view_planes_from_matrices(projection, model_view, planes), 0) << "not a number";
}
