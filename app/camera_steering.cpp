// Camera steering and the mean ground height. Angles wrap with remainder(),
// so a huge yaw takes one step, and a camera whose angles are not finite
// starts again from 0.
#include "app/camera_steering.h"

#include <cmath>

#include "app/graphics_settings.h"
#include "bike/bike_getters.h"
#include "race/gates.h"
#include "race/race_state.h"
#include "render/camera.h"
#include "render/render_settings.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/timing.h"

// Set and cleared by steer_camera on each rising edge of the dab control. While set,
// update_chase_camera aims at the bike when it has one, and track cameras switch at gates.
int camera_follow;
// Holds the dab value from the last tic so that steer_camera toggles only when the value crosses
// 0.5 upward. Holding dab down toggles once, not on every tic.
float camera_toggle_dab;
float camera_fly_speed;

static const float PI = 3.14159265358979323846f;
// Throttle and front brake each add or remove this much speed per second. The decay then takes 60
// away, so holding the throttle gains a net 20 ft/s per second.
static const float FLY_ACCELERATION = 80.0f;   // ft/s per second
static const float FLY_DECAY = 60.0f;
static const float FLY_SPEED_LIMIT = 100.0f;

float wrap_angle(float angle)
{
    if (!std::isfinite(angle))
        return 0.0f;
    return (float)remainder((double)angle, 2.0 * M_PI);
}

static float clampf(float value, float low, float high)
{
    return value < low ? low : value > high ? high : value;
}

// The value moved toward the wanted one by at most step.
static float approach(float value, float wanted, float step)
{
    // approach(0, 5, 2) gives 2, and approach(4, 5, 2) gives 5: the step limits the move, and the
    // wanted value is reached exactly once it is within one step.
    if (wanted > value + step)
        return value + step;
    if (wanted < value - step)
        return value - step;
    return wanted;
}

// Runs both before and after each update, so a non-finite angle or rate, for example one coming
// from a bad target, never survives into the next tic. A bad field of view goes back to 90
// degrees.
static void restart_bad_angles(CameraRecord *camera)
{
    float *angles[] = {&camera->yaw, &camera->pitch, &camera->yaw_rate, &camera->pitch_rate};
    for (float *angle : angles)
        if (!std::isfinite(*angle))
            *angle = 0.0f;
    if (!std::isfinite(camera->fov))
        camera->fov = 90.0f;
}

void update_chase_camera(CameraRecord *camera, const RiderControls *controls, const float *target,
                         const float *velocity, int snap)
{
    // h is the length of one tic. Rates are per second and are scaled by h into per-tic steps.
    const float h = TIC_LENGTH;
    restart_bad_angles(camera);
    float wanted_yaw_rate, wanted_pitch_rate;
    if (camera_follow && target) {
        // d is the offset from the camera to the target. ahead is that offset one tic later,
        // predicted from the velocity.
        float d[3] = {target[0] - camera->x, target[1] - camera->y, target[2] - camera->z};
        float ahead[3];
        for (int i = 0; i < 3; i++)
            ahead[i] = d[i] + (velocity ? velocity[i] * h : 0.0f);

        // atan2(x, z) matches the yaw convention used by fly_free_camera, where yaw 0 looks along
        // +z and π/2 looks along +x.
        float bearing = atan2f(d[0], d[2]);
        float bearing_ahead = atan2f(ahead[0], ahead[2]);
        // turn is how fast the bearing to the target is changing, in radians per second. It feeds
        // the yaw rate forward so that the camera keeps pace with a moving target.
        float turn = clampf(wrap_angle(bearing_ahead - bearing) / h, -2.0f * PI, 2.0f * PI);
        if (snap)
            camera->yaw = wrap_angle(bearing);
        float error = wrap_angle(bearing - camera->yaw);
        // When the target moves one way but the camera is already past it on that side, the
        // feed-forward is dropped. Only the error term then acts, bringing the camera back rather
        // than pushing it further past.
        if ((turn > 0.0f && error < 0.0f) || (turn < 0.0f && error > 0.0f))
            turn = 0.0f;
        // Clamping the error keeps a target behind the camera from asking for a huge rate. An
        // error of 3 rad contributes only π/2 rad/s.
        wanted_yaw_rate = turn + clampf(error, -PI / 2, PI / 2);

        float elevation = atan2f(d[1], hypotf(d[0], d[2]));
        float elevation_ahead = atan2f(ahead[1], hypotf(ahead[0], ahead[2]));
        float climb = clampf((elevation_ahead - elevation) / h, -2.0f * PI, 2.0f * PI);
        if (!std::isfinite(climb))
            climb = 0.0f;
        if (snap && std::isfinite(elevation))
            camera->pitch = elevation;
        // Pitch corrects at π/4 per second per radian of error, with no clamp; pitch is held to
        // ±π/2 afterwards anyway.
        wanted_pitch_rate = climb + (PI / 4) * (elevation - camera->pitch);
        if (!std::isfinite(wanted_yaw_rate))
            wanted_yaw_rate = 0.0f;
        if (!std::isfinite(wanted_pitch_rate))
            wanted_pitch_rate = 0.0f;
        // Snapping also sets the rates, so the approach step below does not ease them in from the
        // old values.
        if (snap) {
            camera->yaw_rate = wanted_yaw_rate;
            camera->pitch_rate = wanted_pitch_rate;
        }

        float distance = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (camera->auto_fov_size > 0.0f) {
            // The view angle at which a thing of auto_fov_size fills the view at this distance.
            // For a size of 10 at distance 10, this is 2·atan(1), which is 90 degrees.
            float wanted_fov = 2.0f * atanf(camera->auto_fov_size / distance) * (180.0f / PI);
            if (std::isfinite(wanted_fov)) {
                if (snap)
                    camera->fov = wanted_fov;
                else
                    camera->fov = approach(camera->fov, wanted_fov,
                                           (2.0f * fabsf(wanted_fov - camera->fov) + 1.0f) * h);
            }
        }
    } else {
        // Without a target to follow, full steer turns the camera at 3π/8 rad/s and full shift
        // pitches it at π/4 rad/s.
        wanted_yaw_rate = controls->steer * (3.0f * PI / 8.0f);
        wanted_pitch_rate = controls->shift * (PI / 4.0f);
    }

    // Rates change by at most π rad/s each second, so every turn eases in and out.
    camera->yaw_rate = approach(camera->yaw_rate, wanted_yaw_rate, PI * h);
    camera->pitch_rate = approach(camera->pitch_rate, wanted_pitch_rate, PI * h);
    camera->yaw = wrap_angle(camera->yaw + camera->yaw_rate * h);
    camera->pitch = clampf(camera->pitch + camera->pitch_rate * h, -PI / 2, PI / 2);
    restart_bad_angles(camera);
}

float terrain_mean_height(const Terrain *terrain, float x, float z, float radius)
{
    if (!terrain || !terrain->heights || terrain->side <= 0 || !(terrain->cell > 0.0f))
        return 0.0f;
    int n = terrain->side;
    float s = terrain->cell;
    // span is the grid's extent in world units. Vertex j of a row lies at j·s.
    float span = (float)(n - 1) * s;
    // The radius is held to the grid's size and the point to the grid plus
    // the radius, so the cell loops stay small and the indices fit an int.
    float r = std::isfinite(radius) ? clampf(radius, 0.0f, span) : 0.0f;
    x = std::isfinite(x) ? clampf(x, -r, span + r) : 0.0f;
    z = std::isfinite(z) ? clampf(z, -r, span + r) : 0.0f;

    // Covers the vertices from x−r rounded down to x+r rounded up. For s = 2, x = 5 and r = 3,
    // these are columns 1..4, the vertices at 2, 4, 6 and 8.
    int first_column = (int)floorf((x - r) / s), last_column = (int)ceilf((x + r) / s);
    int first_row = (int)floorf((z - r) / s), last_row = (int)ceilf((z + r) / s);
    // Clamps the indices, so vertices past the grid read the edge heights and the loops need no
    // bounds checks of their own.
    auto height_at = [&](int column, int row) {
        column = column < 0 ? 0 : column > n - 1 ? n - 1 : column;
        row = row < 0 ? 0 : row > n - 1 ? n - 1 : row;
        return terrain->heights[(size_t)row * n + column];
    };
    // Accumulates in double so that many small weights do not lose precision.
    double sum = 0.0, weights = 0.0;
    for (int i = first_row; i <= last_row; i++)
        for (int j = first_column; j <= last_column; j++) {
            float dx = (float)j * s - x, dz = (float)i * s - z;
            float q = dx * dx + dz * dz;
            float w;
            // Vertices inside r weigh 1, and the weight falls linearly to 0 at r + s. In the
            // example above, the vertex at 8 has q = 9, which is not below 9, so w = (3 + 2 − 3)/2
            // = 1.
            if (q < r * r)
                w = 1.0f;
            else if (q < (r + s) * (r + s))
                w = (r + s - sqrtf(q)) / s;
            else
                continue;
            sum += (double)w * height_at(j, i);
            weights += w;
        }
    // When no vertex got any weight, the height of the box's first corner is used.
    if (!(weights > 0.0))
        return height_at(first_column, first_row);
    return (float)(sum / weights);
}

int gate_camera_index(const BikeState *bike)
{
    if (!bike || lap_gate_list.normal_lap_count <= 0)
        return -1;
    int gate = get_lap_list_entry(get_gates_passed(bike));
    // Marked entries carry NOT_TIMING_MARK added to the gate number. Subtracting it lets those
    // gates switch cameras too.
    if (gate >= NOT_TIMING_MARK)
        gate -= NOT_TIMING_MARK;
    if (gate < 0 || gate >= GATE_CAMERA_SLOTS)
        return -1;
    int camera = gate_cameras[gate];
    return camera >= 0 && camera < track_cameras.count ? camera : -1;
}

static int is_track_camera(int index)
{
    return index >= 0 && index < track_cameras.count && track_cameras.data;
}

// The free camera flies along its view with the throttle and the front
// brake, and never below the ground around it.
static void fly_free_camera(const RiderControls *controls)
{
    const float h = TIC_LENGTH;
    // The throttle and the front brake act only beyond half travel. With both held, their effects
    // cancel.
    if (controls->throttle > 0.5f)
        camera_fly_speed = fminf(camera_fly_speed + FLY_ACCELERATION * h, FLY_SPEED_LIMIT);
    if (controls->front_brake > 0.5f)
        camera_fly_speed = fmaxf(camera_fly_speed - FLY_ACCELERATION * h, -FLY_SPEED_LIMIT);
    if (!std::isfinite(camera_fly_speed))
        camera_fly_speed = 0.0f;
    // Decay pulls the speed toward 0 without crossing it. Because the limit is applied before the
    // decay, holding the throttle settles just under 100.
    camera_fly_speed = camera_fly_speed > 0.0f ? fmaxf(camera_fly_speed - FLY_DECAY * h, 0.0f)
                                               : fminf(camera_fly_speed + FLY_DECAY * h, 0.0f);
    if (fabsf(camera_fly_speed) > 0.0001f) {
        float step = camera_fly_speed * h;
        float cp = cosf(free_camera.pitch);
        free_camera.x += step * sinf(free_camera.yaw) * cp;
        free_camera.y += step * sinf(free_camera.pitch);
        free_camera.z += step * cosf(free_camera.yaw) * cp;
        // Keeps the camera 2 ft above the mean ground within 10 ft. This applies only when terrain
        // exists, since with none the mean height is 0.
        float ground = terrain_mean_height(current_terrain, free_camera.x, free_camera.z, 10.0f) + 2.0f;
        if (current_terrain && free_camera.y < ground)
            free_camera.y = ground;
    }
}

void start_free_camera(const float *eye, const float *rotation, float field_of_view)
{
    // Elements 2, 5 and 8 of the row-major rotation form its third column. The camera looks along
    // the negative of that column.
    float forward[3] = {-rotation[2], -rotation[5], -rotation[8]};
    float length = sqrtf(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2]);
    // A zero-length or non-finite direction, or an eye that is not finite, leaves the free camera
    // untouched.
    if (!(length > 1e-6f) || !std::isfinite(length) || !std::isfinite(eye[0] + eye[1] + eye[2]))
        return;
    for (float &f : forward)
        f /= length;
    free_camera.x = eye[0];
    free_camera.y = eye[1];
    free_camera.z = eye[2];
    // Looking along (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    free_camera.pitch = asinf(clampf(forward[1], -1.0f, 1.0f));
    free_camera.yaw = atan2f(forward[0], forward[2]);
    free_camera.yaw_rate = free_camera.pitch_rate = 0.0f;
    if (std::isfinite(field_of_view))
        free_camera.fov = field_of_view;
    camera_fly_speed = 0.0f;
    free_camera_placed = 1;
}

void take_up_free_camera(void)
{
    if (!free_camera_placed)
        start_free_camera(camera_position, camera_matrix, (float)fov_slider.value);
}

void steer_camera(const RiderControls *controls, const BikeState *bike, int paused)
{
    // Following turned on over a track camera turns it onto the rider at
    // once, as a switch to another camera does: the camera of the gate he
    // rides toward may be the one already shown.
    int snap = 0;
    // A rising edge of dab across 0.5 toggles following. The snap applies only when a track camera
    // is in use.
    if (camera_toggle_dab < 0.5f && controls->dab >= 0.5f) {
        camera_follow = !camera_follow;
        snap = camera_follow && is_track_camera(camera_index);
    }
    camera_toggle_dab = controls->dab;

    // Gate switching happens only while following with a track camera shown. A switch snaps the
    // new camera onto the rider.
    if (camera_follow && is_track_camera(camera_index)) {
        int camera = gate_camera_index(bike);
        if (camera != -1 && camera != camera_index) {
            camera_index = camera;
            snap = 1;
        }
    }

    float target[3], velocity[3] = {0, 0, 0};
    dBodyID body = bike ? get_bike_body(bike) : nullptr;
    if (body) {
        const dReal *position = dBodyGetPosition(body);
        const dReal *linear = dBodyGetLinearVel(body);
        for (int i = 0; i < 3; i++) {
            target[i] = (float)position[i];
            // Velocity stays 0 while paused, so the aim does not lead a bike that is standing
            // still.
            if (!paused)
                velocity[i] = (float)linear[i];
        }
    }
    CameraRecord *camera = is_track_camera(camera_index)
        ? (CameraRecord *)track_cameras.data + camera_index
        : &free_camera;
    // With no bike body the target is null, so the camera falls back to steer and shift even while
    // following is on.
    update_chase_camera(camera, controls, body ? target : nullptr, velocity, snap);
    // The free camera flies on every tic, whichever camera is in use.
    fly_free_camera(controls);
    // The slider sets the free camera's field of view on every tic, overriding whatever
    // update_chase_camera set for it.
    free_camera.fov = (float)fov_slider.value;
    // Flown or turned, the free camera is where the player put it.
    int turning = camera == &free_camera && (free_camera.yaw_rate != 0.0f || free_camera.pitch_rate != 0.0f);
    if (turning || camera_fly_speed != 0.0f)
        free_camera_placed = 1;
}
