// The main loop's pass: the draw, flip and sound stages, pacing, the tics
// with their events and stages, warp racing, erosion and the update stage.
#include "app/main_loop.h"

#include <cmath>
#include <cstring>

#include "app/bike_setup.h"
#include "app/bindings.h"
#include "app/camera_steering.h"
#include "app/capture.h"
#include "app/graphics_settings.h"
#include "app/hud.h"
#include "app/loading.h"
#include "app/menu.h"
#include "net/client.h"
#include "app/player_controls.h"
#include "app/race_overlay.h"
#include "app/race_screens.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/stage_timers.h"
#include "app/termination.h"
#include "app/track_settings.h"
#include "bike/bike_getters.h"
#include "bike/bike_pose.h"
#include "bike/crash.h"
#include "bike/physics_world.h"
#include "core/message.h"
#include "editor/editor.h"
#include "net/client.h"
#include "platform/audio.h"
#include "platform/log.h"
#include "platform/event_ring.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/gates.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "race/results.h"
#include "render/camera.h"
#include "render/camera_views.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "render/sound_mix.h"
#include "track/erosion.h"
#include "track/lighting.h"
#include "track/terrain.h"

// Runs the game one pass at a time. run_main_loop_pass settles the view, draws and ends a frame,
// and mixes sound. It then paces the loop clock against the wall clock, scaled online by how far
// the client trails the server, and runs every tic that is due. After the tics it handles warp
// racing, erosion and texture refresh. Each tic reads its own window events, sends them through
// the menu and the game's bindings, sums the controls and steers the bike or a camera before the
// net and race stages. main_loop_stage marks each stage as it finishes.
MainLoop main_loop;
volatile sig_atomic_t termination_requested;

static const float PI = 3.14159265358979323846f;
// After the last message line's display_until passes, one line is dropped every this many seconds
// (see update_stage).
static const double MESSAGE_FADE_SECONDS = 5.0;
static const int KEY_TAB_CODE = 9;
// Key codes 12 to 21 pick track cameras; handle_event maps a code to camera_index.
static const int FIRST_CAMERA_CODE = 12, LAST_CAMERA_CODE = 21;
// Lifts of 0.25 ft at most while settling a bike on edited ground (1000 ft).
static const int EDITOR_SETTLE_STEPS = 4000;

// Utility bindings, in their table's order.
enum {
    UTILITY_SCREENSHOT,
    UTILITY_CHAT,
    UTILITY_PREVIOUS_BIKE,
    UTILITY_NEXT_BIKE,
    UTILITY_SKIP,
    UTILITY_REWIND,
    UTILITY_STEP,
    UTILITY_PAUSE,
};

int should_exit(void)
{
    take_termination_signals();
    if (termination_requested)
        exit_requested = 1;
    return exit_requested != 0;
}

static int offline(void)
{
    return net_socket == -1;
}

// In spy mode on the track camera this gives 0, so settle_view does not pull the view back to the
// rider. Otherwise it gives 1 only when the followed slot is a valid slot ridden on this machine.
static int own_rider_view(const MainLoop *loop)
{
    if (spy_mode && loop->view == VIEW_CAMERA)
        return 0;
    return followed_slot >= 0 && followed_slot < BIKE_SLOT_COUNT && rider_kind[followed_slot] == RIDER_LOCAL;
}

// The rules run in order and later ones win. A loaded track leaves the title for the rider view,
// the own rider is limited to editor, rider or chase, no bike forces the track camera, and no
// track forces the title over everything. Example: track loaded, own rider, VIEW_CAMERA and a bike
// gives VIEW_RIDER; the same with no bike gives VIEW_CAMERA.
int settle_view(int view, int track_loaded, int own_view, int viewed_bike)
{
    if (track_loaded && view == VIEW_TITLE)
        view = VIEW_RIDER;
    if (own_view && view != VIEW_EDITOR && view != VIEW_RIDER && view != VIEW_CHASE)
        view = VIEW_RIDER;
    if (!viewed_bike)
        view = VIEW_CAMERA;
    if (!track_loaded)
        view = VIEW_TITLE;
    return view;
}

// Tab cycles rider, chase, track camera and back to rider. With editor set, the editor view takes
// the chase view's place after rider. The editor and title views map to themselves.
int next_view(int view, int editor)
{
    switch (view) {
    case VIEW_RIDER:
        return editor ? VIEW_EDITOR : VIEW_CHASE;
    case VIEW_CHASE:
        return VIEW_CAMERA;
    case VIEW_CAMERA:
        return VIEW_RIDER;
    default:
        return view;
    }
}

// Moves along running_order and clamps at both ends instead of wrapping. A viewed slot missing
// from the order has place -1, so either direction lands on the first entry. Example: three
// entries with the viewed slot at place 2; Next Bike gives 3, which clamps back to 2, so the view
// stays.
int step_viewed_slot(int viewed, int direction)
{
    int count = running_order_count;
    if (count <= 0)
        return viewed;
    if (count > BIKE_SLOT_COUNT)
        count = BIKE_SLOT_COUNT;
    int place = -1;
    for (int i = 0; i < count; i++)
        if (running_order[i].slot == viewed)
            place = i;
    int next = place + direction;
    next = next < 0 ? 0 : next > count - 1 ? count - 1 : next;
    return running_order[next].slot;
}

// The eye sits distance along direction from the aim. Its height is the larger of the aim's height
// plus height and the terrain's mean height there plus 5. With no terrain the -INFINITY floor lets
// the aim's height plus height stand.
void chase_eye(const float *aim, const float *direction, float distance, float height, float *eye)
{
    for (int i = 0; i < 3; i++)
        eye[i] = aim[i] + direction[i] * distance;
    float ground = terrain_mean_height(current_terrain, eye[0], eye[2], 10.0f) + 5.0f;
    eye[1] = fmaxf(aim[1] + height, current_terrain ? ground : -INFINITY);
}

// When eye equals point it looks along +z. When it looks straight up or down it takes +x as right.
void look_at_rotation(const float *eye, const float *point, float *rotation)
{
    float back[3] = {eye[0] - point[0], eye[1] - point[1], eye[2] - point[2]};
    float length = sqrtf(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
    if (!(length > 0.0f)) {
        back[0] = 0, back[1] = 0, back[2] = 1, length = 1;
    }
    for (float &v : back)
        v /= length;
    // right = up x back with up (0, 1, 0); straight down or up, any right will do.
    float right[3] = {back[2], 0, -back[0]};
    float r = sqrtf(right[0] * right[0] + right[2] * right[2]);
    if (!(r > 1e-6f)) {
        right[0] = 1, right[2] = 0, r = 1;
    }
    right[0] /= r, right[2] /= r;
    // up = back x right. Example: an eye at (0, 0, 10) looking at the origin gives back (0, 0, 1),
    // right (1, 0, 0) and up (0, 1, 0), which is the identity rotation.
    float up[3] = {back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                   back[0] * right[1] - back[1] * right[0]};
    // Row-major storage with right, up and back as columns: rotation[row * 3 + col] holds
    // component row of axis col.
    for (int row = 0; row < 3; row++) {
        rotation[row * 3 + 0] = right[row];
        rotation[row * 3 + 1] = up[row];
        rotation[row * 3 + 2] = back[row];
    }
}

void init_main_loop(MainLoop *loop, const CommandLineOptions *options)
{
    // Zeroing first leaves paused, screenshot_wanted, chase_yaw and the controls at 0.
    memset(loop, 0, sizeof *loop);
    loop->options = options;
    loop->view = VIEW_RIDER;
    memcpy(loop->chase_center, options->chase_center, sizeof loop->chase_center);
    loop->chase_height = 5.0f;
    loop->chase_distance = 10.0f;
    loop->clock.last_frame_time = wall_clock_seconds();
    loop->clock.now = loop->clock.last_frame_time;
    // The first setup-change notice is measured from current_time, the time run_main_loop_pass
    // compares it against, not from the loop clock.
    loop->next_setup_notice = current_time + SETUP_NOTICE_PERIOD;
}

// The view becomes the one given. The free camera starts where the chase
// or rider camera last showed the world, its eye and looking the same way,
// the first time in a race; afterwards it is where it was left.
static void change_view(MainLoop *loop, int view)
{
    if (view == VIEW_CAMERA && (loop->view == VIEW_CHASE || loop->view == VIEW_RIDER))
        take_up_free_camera();
    loop->view = view;
}

// ---- drawing --------------------------------------------------------------------------

static void draw_chase_view(MainLoop *loop, BikeState *bike, int own_view)
{
    // With no bike, or a bike with no body, nothing is drawn for this view.
    dBodyID body = bike ? get_bike_body(bike) : nullptr;
    if (!body)
        return;
    dVector3 point;
    // The aim is chase_center taken in the body's own frame and moved into world coordinates, so
    // it moves and turns with the bike.
    dBodyGetRelPointPos(body, loop->chase_center[0], loop->chase_center[1], loop->chase_center[2], point);
    float aim[3] = {(float)point[0], (float)point[1], (float)point[2]};
    const dReal *velocity = dBodyGetLinearVel(body);
    float direction[3];
    float distance, height;
    // The own rider's camera trails the bike's heading. Any other bike uses the chase yaw,
    // distance and height that act_on_controls steers.
    if (own_view) {
        const dReal *r = dBodyGetRotation(body);
        // r[2] and r[10] are the x and z of the body's local z axis in ODE's 3x4 rotation, so the
        // camera lies along that axis, flattened onto the ground plane.
        direction[0] = (float)r[2], direction[1] = 0, direction[2] = (float)r[10];
        float vx = (float)velocity[0], vz = (float)velocity[2];
        float speed = sqrtf(vx * vx + vz * vz);
        // Unless rigid_camera_list has 1 selected, the direction blends toward straight behind the
        // horizontal velocity. t is 0 up to speed 10, rises 0.05 per unit of speed, and is 1 from
        // 30. Example: speed 20 gives t 0.5, halfway between the heading and straight behind.
        if (rigid_camera_list.selected != 1 && speed > 0.0f && std::isfinite(speed)) {
            float behind[3] = {-vx / speed, 0, -vz / speed};
            float t = speed >= 30.0f ? 1.0f : fminf(fmaxf((speed - 10.0f) * 0.05f, 0.0f), 1.0f);
            for (int i = 0; i < 3; i += 2)
                direction[i] += (behind[i] - direction[i]) * t;
        }
        distance = (float)third_person_distance_slider.value;
        height = (float)third_person_height_slider.value;
    } else {
        direction[0] = sinf(loop->chase_yaw), direction[1] = 0, direction[2] = cosf(loop->chase_yaw);
        distance = loop->chase_distance;
        height = loop->chase_height;
    }
    // The blend can cancel out, for example a heading opposite to behind at t 0.5, so a near-zero
    // length falls back to +z.
    float length = sqrtf(direction[0] * direction[0] + direction[2] * direction[2]);
    if (!(length > 1e-6f)) {
        direction[0] = 0, direction[2] = 1, length = 1;
    }
    direction[0] /= length, direction[2] /= length;
    float eye[3], rotation[9];
    chase_eye(aim, direction, distance, height, eye);
    look_at_rotation(eye, aim, rotation);
    // camera_velocity is zero while this scene draws and holds the bike's velocity once it is
    // drawn.
    memset(camera_velocity, 0, sizeof camera_velocity);
    // Seen from outside, the followed bike is drawn whole like any other:
    // only the rider camera leaves out what the rider's own eyes would not see.
    render_scene(eye, rotation, (float)fov_slider.value, -1);
    for (int i = 0; i < 3; i++)
        camera_velocity[i] = (float)velocity[i];
}

float hud_top_in_view(int view)
{
    // A quarter line clear, so that the HUD's dark panel stands apart from
    // the ticker's black boxes.
    if (view == VIEW_CAMERA && is_broadcast_overlay_shown())
        return broadcast_overlay_depth() + 0.25f / HUD_LINES;
    return 0.0f;
}

// Each view draws its scene, then its overlays if show_hud is set. Rider and chase add the race
// overlay. The track camera shows a remote followed rider's name when camera_follow is on and
// starts the HUD below the broadcast overlay. The editor's HUD is shifted right by the editor
// panel's share of the width.
static void draw_view(MainLoop *loop, BikeState *bike, int own_view)
{
    int hud = loop->options->show_hud;
    switch (loop->view) {
    case VIEW_RIDER:
        if (bike)
            draw_rider_camera_view(get_rider_body(bike), followed_slot);
        if (hud) {
            draw_race_overlay(followed_slot);
            draw_hud(followed_slot, 0, 0);
        }
        break;
    case VIEW_CHASE:
        draw_chase_view(loop, bike, own_view);
        if (hud) {
            draw_race_overlay(followed_slot);
            draw_hud(followed_slot, 0, 0);
        }
        break;
    case VIEW_CAMERA:
        draw_keycam_view();
        if (hud) {
            int slot = followed_slot;
            if (camera_follow && slot >= 0 && slot < BIKE_SLOT_COUNT && rider_kind[slot] == RIDER_REMOTE &&
                rider_names[slot][0])
                draw_centred_banner(rider_names[slot], RIDER_NAME_LINE);
            draw_hud(slot, 0, hud_top_in_view(VIEW_CAMERA));
        }
        break;
    case VIEW_EDITOR:
        draw_editor_view();
        if (hud)
            draw_hud(followed_slot, EDITOR_PANEL_RIGHT / EDITOR_PANEL_UNITS, 0);
        break;
    default:
        draw_title_view();
        if (hud)
            draw_hud(followed_slot, 0, 0);
        break;
    }
}

// Steps 3 to 9 of a pass: 0 when the frame could not be ended.
static int draw_frame(MainLoop *loop, int own_view)
{
    FrameSize *frame = begin_frame(game_window);
    // With nothing to draw into, the pass goes on as if the frame had ended.
    if (!frame)
        return 1;
    window_width = frame->width;
    window_height = frame->height;
    // The window's own size is the one to keep while it is windowed; a
    // full-screen window's size is the mode's, whatever the list shows.
    if (current_video_mode == VIDEO_MODE_WINDOWED) {
        configured_width = window_width;
        configured_height = window_height;
    }
    set_projection((float)window_width, (float)window_height, (float)fov_slider.value);
    BikeState *bike = get_slot_bike(followed_slot);
    draw_view(loop, bike, own_view);

    // The video frame is written before the pause, warm-up and menu drawing, so none of those
    // appear in the recording. Paused frames and the title screen are not recorded.
    if (loop->options->record_video && !loop->paused && loop->view != VIEW_TITLE)
        write_video_frame(&video_capture, window_width, window_height);
    if (loop->paused && loop->options->show_pause_banner)
        draw_centred_banner("Paused", 1);
    // Online, an own rider who has no gate position yet sees the warm-up banner.
    if (own_view && !offline() && local_gate_position == NO_SLOT)
        draw_warmup_banner();
    draw_menu();
    // The screenshot is read after the menu is drawn, so the menu appears in it.
    if (loop->screenshot_wanted) {
        take_screenshot(window_width, window_height);
        loop->screenshot_wanted = 0;
    }
    main_loop_stage(STAGE_DRAW);
    // glFinish runs after STAGE_DRAW is marked, so its wait falls between the draw mark and the
    // flip mark.
    if (loop->options->gl_finish)
        glFinish();
    // A failed end_frame ends the loop: run_main_loop_pass returns 0.
    if (!end_frame(game_window))
        return 0;
    main_loop_stage(STAGE_FLIP);
    return 1;
}

static void mix_frame_sound(const MainLoop *loop, int own_view)
{
    if (!audio_handle)
        return;
    float level;
    // Level 0 when paused or in the editor, and 1 when menu_state is below 0. Otherwise the menu
    // is open: other bikes' views get 0.25 and the own rider 0, so an open menu silences the own
    // bike.
    if (loop->paused || loop->view == VIEW_EDITOR)
        level = 0.0f;
    else if (menu_state < 0)
        level = 1.0f;
    else
        level = own_view ? 0.0f : 0.25f;
    mix_sounds(level);
    update_audio(audio_handle);
    main_loop_stage(STAGE_SOUND);
}

// ---- events ---------------------------------------------------------------------------

static int is_camera_code(int code)
{
    return code >= FIRST_CAMERA_CODE && code <= LAST_CAMERA_CODE;
}

static int is_binding_press(int index, int code, int pressed)
{
    // A negative key_code means unbound and never matches, and a release never matches.
    int key = utility_bindings[index].key_code;
    return pressed && key >= 0 && code == key;
}

void leave_editor_view(MainLoop *loop)
{
    if (current_terrain)
        rebuild_terrain_textures(current_terrain);
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = get_slot_bike(slot);
        if (!bike)
            continue;
        move_bike_bodies(bike, 0.0f, 0.125f, 0.0f);
        for (int lift = 0; lift < EDITOR_SETTLE_STEPS && collide_bike_with_terrain(bike); lift++) {
            // Each collision test's contacts are emptied before the next lift, and again after the
            // last test.
            empty_contact_group();
            move_bike_bodies(bike, 0.0f, 0.25f, 0.0f);
        }
        empty_contact_group();
        move_bike_bodies(bike, 0.0f, -0.125f, 0.0f);
    }
    empty_contact_group();
    // Leaving the editor always lands in the chase view.
    loop->view = VIEW_CHASE;
}

// 1 when the event picked a track camera.
static int handle_event(MainLoop *loop, int code, int pressed, int own_view)
{
    // control_key_event sees every event, including those the menu then takes; an event the menu
    // takes goes no further.
    main_loop_stage(STAGE_GETMESSAGE);
    control_key_event(code, pressed);
    if (menu_event(code, pressed))
        return 0;
    // Chat opens the console in every view but the editor, the title included, because this check
    // comes before the title return.
    if (loop->view != VIEW_EDITOR && is_binding_press(UTILITY_CHAT, code, pressed)) {
        menu_state = MENU_CONSOLE;
        menu_selection = 0;
    }
    if (loop->view == VIEW_TITLE)
        return 0;
    // In the editor view the keys the editor does not use go on to the
    // game's own, all but Screenshot.
    int editor_view = loop->view == VIEW_EDITOR;
    if (editor_view && editor_key(code, pressed))
        return 0;
    // Pause is ignored while connect_target is set, and run_tic clears pause then too.
    if (is_binding_press(UTILITY_PAUSE, code, pressed) && !connect_target)
        loop->paused = !loop->paused;
    // While paused, Step runs exactly one race tic.
    if (is_binding_press(UTILITY_STEP, code, pressed) && loop->paused)
        race_tic();
    if (pressed && code == KEY_TAB_CODE) {
        if (editor_view)
            leave_editor_view(loop);
        else
            change_view(loop, next_view(loop->view, editor_on));
    }
    if (is_binding_press(UTILITY_REWIND, code, pressed))
        seek_replay(-1.0f);
    if (is_binding_press(UTILITY_SKIP, code, pressed))
        seek_replay(1.0f);
    for (int direction : {-1, 1}) {
        int index = direction < 0 ? UTILITY_PREVIOUS_BIKE : UTILITY_NEXT_BIKE;
        if (!is_binding_press(index, code, pressed))
            continue;
        // Switching bikes is allowed in other bikes' views, for an online rider with no gate
        // position yet, and in spy mode. The own rider offline or holding a gate position stays on
        // their bike.
        if (!own_view || (!offline() && local_gate_position == NO_SLOT) || spy_mode)
            followed_slot = step_viewed_slot(followed_slot, direction);
    }
    if (!editor_view && is_binding_press(UTILITY_SCREENSHOT, code, pressed))
        loop->screenshot_wanted = 1;
    if (pressed && is_camera_code(code)) {
        int cameras = track_cameras.count;
        int index = code - FIRST_CAMERA_CODE;
        // The code's offset is capped at the track's camera count, then one is taken away.
        // Example: with 5 cameras, code 14 gives index 2 and camera_index 1; code 20 gives index
        // 8, capped to 5, so camera_index 4.
        camera_index = (index < cameras ? index : cameras) - 1;
        if (debug_level)
            log_printf("Camera %d\n", camera_index);
        return 1;
    }
    return 0;
}

// Ctrl with M to U (and Enter, whose character is Ctrl+M's) picks a track
// camera through the character that the key's press brings, stamped as the
// press and queued right after it. Where nothing else takes such keys
// first (a menu, a binding capture), the character goes first, and when it
// picks a camera the press does nothing more: Ctrl+S saves no screenshot,
// Ctrl+T opens no chat line. Only a riding control bound to the letter
// still follows the key, as Sit/Dab on Right Ctrl is held while leaning.
static void run_tic_events(MainLoop *loop, double tic_time, int own_view)
{
    int code, pressed;
    TimeValue stamp;
    int have = game_window && next_tic_event(game_window, &loop->clock, tic_time, &code, &pressed, &stamp);
    while (have) {
        int next_code, next_pressed;
        TimeValue next_stamp;
        // Only a key press, not a mouse event, made outside the menus, binding capture and the
        // title screen may be followed by its camera character.
        int may_pick = pressed && code >= EVENT_KEY_BASE && code < EVENT_MOUSE_LEFT && menu_state == MENU_NONE &&
                       !watched_binding && loop->view != VIEW_TITLE;
        if (!may_pick || !next_event_before(game_window, stamp, &next_code, &next_pressed, &next_stamp.seconds,
                                            &next_stamp.microseconds)) {
            handle_event(loop, code, pressed, own_view);
        } else if (next_pressed && is_camera_code(next_code) && next_stamp.seconds == stamp.seconds &&
                   next_stamp.microseconds == stamp.microseconds) {
            // The character is handled first. If it picked a camera, the press reaches only the
            // riding controls.
            if (handle_event(loop, next_code, next_pressed, own_view))
                control_key_event(code, pressed);
            else
                handle_event(loop, code, pressed, own_view);
        } else {
            // Not this press's character: it is looked at as any other.
            handle_event(loop, code, pressed, own_view);
            // The fetched event becomes the current one and gets the same check, so each press in
            // a run is tested against the event after it.
            code = next_code, pressed = next_pressed, stamp = next_stamp;
            continue;
        }
        have = game_window && next_tic_event(game_window, &loop->clock, tic_time, &code, &pressed, &stamp);
    }
}

static void act_on_controls(MainLoop *loop, BikeState *bike, int own_view)
{
    const RiderControls *c = &loop->controls;
    if (menu_state >= 0 || loop->view == VIEW_TITLE)
        return;
    if (own_view) {
        // An attempt given up goes on from where the bike is put back: a
        // pause it was given up in does not hold it there.
        if (time_trial_mode && c->back_up > 0.5f && time_trial_abort_list.selected == 1) {
            end_race();
            loop->paused = 0;
        }
        if (bike && rider_kind[followed_slot] == RIDER_LOCAL)
            apply_player_controls(bike, c);
    } else if (loop->view == VIEW_CHASE) {
        // Steer turns the chase yaw by steer/1024 of a full turn each tic, so steer 1 takes 1024
        // tics to go round once.
        loop->chase_yaw = wrap_angle(loop->chase_yaw + c->steer * 2 * PI / 1024);
        if (c->throttle > 0.5f)
            loop->chase_distance = fmaxf(loop->chase_distance - 1.0f / 64, 0.25f);
        if (c->front_brake > 0.5f)
            loop->chase_distance += 1.0f / 64;
        // Shift moves the eye up or down by TIC_LENGTH per unit each tic; a height that is not
        // finite goes back to the starting 5.
        loop->chase_height += TIC_LENGTH * c->shift;
        if (!std::isfinite(loop->chase_height))
            loop->chase_height = 5.0f;
    }
    if (loop->view == VIEW_CAMERA)
        steer_camera(c, bike, loop->paused);
}

static void run_tic(MainLoop *loop, double tic_time)
{
    // own_view is read once at the start of the tic, so a view or bike change made by this tic's
    // events reaches act_on_controls only in the next tic.
    int own_view = own_rider_view(loop);
    // Controls are rebuilt from zero every tic by sum_controls, so nothing carries over from the
    // last tic.
    memset(&loop->controls, 0, sizeof loop->controls);
    run_tic_events(loop, tic_time, own_view);

    main_loop_stage(STAGE_PROCESSMESSAGE);
    if (watched_binding)
        finish_watching_pots();
    read_control_axes();
    sum_controls(&loop->controls);

    BikeState *bike = get_slot_bike(followed_slot);
    // Offline, an open menu over the own rider stops the tic once the controls are read: no
    // action, net or race stage runs. Offline, the editor view stops the same way after its tool
    // is applied.
    if (menu_state >= 0 && own_view && offline())
        return;
    if (loop->view == VIEW_EDITOR)
        apply_editor_tool();
    if (loop->view == VIEW_EDITOR && offline())
        return;
    // Online the editor view still runs the net and race stages, but the
    // keys held in it steer nothing.
    if (loop->view != VIEW_EDITOR)
        act_on_controls(loop, bike, own_view);
    main_loop_stage(STAGE_ACTION);
    // Connecting never stays paused.
    if (connect_target)
        loop->paused = 0;

    run_net_client();
    // The net stage can drop the track, which sends the view to the title before the race stage is
    // checked.
    if (!current_terrain)
        loop->view = VIEW_TITLE;
    main_loop_stage(STAGE_NET);

    // Online, the race does not step until the server tic estimate is positive.
    if (!loop->paused && loop->view != VIEW_TITLE && (offline() || server_tic_estimate > 0)) {
        race_tic();
        main_loop_stage(STAGE_TIC);
        write_audio_tic(&audio_capture);
    }
}

// ---- after the tics -------------------------------------------------------------------

int restart_warped_race(const MainLoop *loop)
{
    // Warp racing needs a race of laps; while the leader is short of the laps, the race keeps
    // going.
    if (!loop->options->warp || loop->view == VIEW_TITLE || race_settings.laps <= 0)
        return 0;
    if (leader_laps_done() < race_settings.laps)
        return 0;
    // The lineup turns right by one slot: slot kinds [A, B, ..., Z] become [Z, A, ..., Y].
    int last = slot_kinds[BIKE_SLOT_COUNT - 1];
    memmove(slot_kinds + 1, slot_kinds, (BIKE_SLOT_COUNT - 1) * sizeof slot_kinds[0]);
    slot_kinds[0] = last;
    // Minutes become tics, clamped to the range 0 to 1e9 before the int cast, so the cast stays in
    // int range.
    double length = minutes_slider.value * 60.0 / TIC_LENGTH;
    return reset_race(slot_kinds, 0, record_demo_list.selected == 1, (int)fmin(fmax(length, 0.0), 1e9),
                      (int)laps_slider.value, robot_skill_list.selected);
}

static void drain_erosion(const MainLoop *loop)
{
    if (loop->view == VIEW_TITLE || erosion_amount <= 0 || !current_terrain)
        return;
    float position[3];
    const float *viewer = nullptr;
    // The viewer is the first bike in slot order with a local rider; with none,
    // drain_erosion_queue gets nullptr.
    for (int slot = 0; slot < BIKE_SLOT_COUNT && !viewer; slot++) {
        BikeState *bike = get_slot_bike(slot);
        dBodyID body = bike && rider_kind[slot] == RIDER_LOCAL ? get_bike_body(bike) : nullptr;
        if (!body)
            continue;
        const dReal *p = dBodyGetPosition(body);
        for (int i = 0; i < 3; i++)
            position[i] = (float)p[i];
        viewer = position;
    }
    // edit_lock is cleared only for the drain and then set back to its old value.
    int lock = current_terrain->edit_lock;
    current_terrain->edit_lock = 0;
    drain_erosion_queue(viewer, (float)erosion_amount / 1024.0f);
    current_terrain->edit_lock = lock;
    main_loop_stage(STAGE_ERODE);
}

static void update_stage(const MainLoop *loop)
{
    if (loop->view == VIEW_TITLE)
        return;
    double delay = reshade_delay_slider.value;
    // The reshade delay is clamped to 0..20 and becomes 2^delay - 1: delay 0 gives 0 and delay 3
    // gives 7. The editor view always uses 0.
    delay = delay < 0 ? 0 : delay > 20 ? 20 : delay;
    low_detail_upload_interval = loop->view == VIEW_EDITOR ? 0 : (int)pow(2.0, delay) - 1;
    if (current_terrain)
        refresh_terrain_textures(current_terrain);
    // Once display_until passes, one message line goes and the next line gets
    // MESSAGE_FADE_SECONDS, so the lines disappear one at a time.
    if (message_log.display_until < current_time && message_log.visible_lines > 0) {
        message_log.visible_lines--;
        message_log.display_until = current_time + MESSAGE_FADE_SECONDS;
    }
    main_loop_stage(STAGE_UPDATE);
}

int run_main_loop_pass(MainLoop *loop)
{
    if (should_exit())
        return 0;
    int own_view = own_rider_view(loop);
    change_view(loop, settle_view(loop->view, current_terrain != nullptr, own_view,
                                  get_slot_bike(followed_slot) != nullptr));
    // Read again because settling may have changed the view.
    own_view = own_rider_view(loop);

    if (!draw_frame(loop, own_view))
        return 0;
    mix_frame_sound(loop, own_view);

    PacingMode mode = {loop->options->lock_fps, loop->options->warp, !offline()};
    double step = pace_frame(&loop->clock, &mode);
    if (!offline()) {
        // behind is the server's lead less one tic, in seconds. Example: a server estimate of 105
        // at current tic 100 gives 4 * TIC_LENGTH. catch_up_factor is also told whether the race
        // has yet to start.
        double behind = TIC_LENGTH * ((double)server_tic_estimate - current_tic - 1);
        step *= catch_up_factor(behind, current_tic < race_settings.start_tic);
    }
    advance_loop_time(&loop->clock, step);
    restart_stage_timer(loop->clock.now);

    menu_cursor_step();
    // Runs before the tics, so a screen opened during the last pass takes keys again.
    begin_menu_tics();
    double tic_time;
    // next_due_tic gives each due tic's time, and that tic reads its events against it.
    while (next_due_tic(&loop->clock, &tic_time))
        run_tic(loop, tic_time);

    // Warp restart, erosion and the update stage run once per pass, after all the tics.
    restart_warped_race(loop);
    drain_erosion(loop);
    update_stage(loop);
    if (current_time >= loop->next_setup_notice) {
        post_setup_change_notice();
        loop->next_setup_notice = current_time + SETUP_NOTICE_PERIOD;
    }
    return 1;
}

void run_main_loop(MainLoop *loop)
{
    while (run_main_loop_pass(loop)) {
    }
}
