// The per-tic race update: remote riders placed from their history, bike
// collisions, dirt spray, the world step, ruts, the per-bike steps with the
// gate passing, particles, the start gate, demos, time-trial laps and the
// suspension telemetry.
#include "race/race_control.h"

#include <cmath>
#include <cstring>

#include "bike/bike_create.h"
#include "bike/bike_getters.h"
#include "bike/bike_pose.h"
#include "bike/bike_setters.h"
#include "bike/bike_step.h"
#include "bike/contact_readout.h"
#include "bike/crash.h"
#include "bike/packed_state.h"
#include "bike/physics_limits.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "bike/steering.h"
#include "bike/wheel_contact.h"
#include "bike/world_contacts.h"
#include "core/file.h"
#include "core/message.h"
#include "net/client.h"
#include "platform/log.h"
#include "platform/work_pool.h"
#include "race/autopilot.h"
#include "race/demo.h"
#include "race/gates.h"
#include "race/history.h"
#include "race/race_state.h"
#include "race/results.h"
#include "render/engine_sound.h"
#include "script/track_script.h"
#include "track/erosion.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

// Scratch list shared by both collision passes and rebuilt on each call: ridden bikes when
// offline, remote bikes when online. Each slot is added at most once, so it never holds more than
// BIKE_SLOT_COUNT entries.
BikeState *collision_list[BIKE_SLOT_COUNT];

// The squared length is enough for ordering bikes by speed and needs no square root.
double frame_speed_squared(const BikeState *bike)
{
    const dReal *v = dBodyGetLinearVel(bike->frame_body);
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// Faster frame body first.
int compare_bike_speed(const void *a, const void *b)
{
    // Comparator for a sort over an array of BikeState pointers. With squared speeds 25 and 4 it
    // returns -1, so the 25 bike sorts first.
    double sa = frame_speed_squared(*(BikeState *const *)a);
    double sb = frame_speed_squared(*(BikeState *const *)b);
    return sa > sb ? -1 : sa < sb ? 1 : 0;
}

// A socket value of -1 means no connection.
int is_online(void)
{
    return net_socket != -1;
}

// Clamps the piece count into 0..START_GATE_PIECES: a negative count gives 0, and an over-large
// one gives the cap.
int start_gate_pieces_used(void)
{
    return start_gate_count < 0 ? 0 : start_gate_count > START_GATE_PIECES ? START_GATE_PIECES
                                                                           : start_gate_count;
}

// bike_tic_hook runs on every call. The gate pieces are tested only until 10 s past the start tic,
// so with a start at 20 s they are still tested at 30 s but no longer at 30.1 s.
void collide_with_start_gate(BikeState *bike)
{
    bike_tic_hook(bike);
    if (!((double)race_settings.start_tic * TIC_LENGTH + 10.0 >= (double)current_tic * TIC_LENGTH))
        return;
    int count = start_gate_pieces_used();
    for (int i = 0; i < count; i++)
        collide_bike_with_statue(bike, start_gate_statues[i]);
}

// The state a remote rider is shown in at the target tic.
void place_remote_rider(int slot, BikeState *bike)
{
    // Remote riders are shown remote_delay_tics behind the current tic. The subtraction is done in
    // long long and clamped at 0, so an early tic never asks for a negative tic.
    long long target = (long long)current_tic - race_settings.remote_delay_tics;
    int t = target < 0 ? 0 : (int)target;
    int older, newer;
    // With no pair of history entries, the bike keeps whatever state it already had.
    if (!find_history_pair(slot, t, &older, &newer))
        return;
    const StateHistory *h = &state_history[slot];
    int s = h->ticks[older], k = h->ticks[newer];
    const uint8_t *state = h->states[older];
    uint8_t blended[PACKED_STATE_SIZE];
    int span = 1;
    // Three cases. If the older tick is already at or past the target, or both ticks are equal,
    // the older state is used alone with a span of 1. If the newer tick is exactly the target, it
    // is used as is.
    if (s >= t || k == s) {
        span = 1;
    } else if (k == t) {
        state = h->states[newer];
        span = k - s;
    } else {
        // Otherwise the two states are blended, and reaching more than 64 tics past the newer tick
        // is not allowed. With s=100, k=110 and t=105 the fraction is 0.5. With t=200 the reach
        // becomes 174, so the fraction is 7.4, which extrapolates past the newer state.
        long long reach = (long long)k + 64 < t ? (long long)k + 64 : t;
        float fraction = (float)((double)(reach - s) / ((double)k - s));
        interpolate_state(blended, h->states[older], h->states[newer], fraction);
        state = blended;
        span = k - s;
    }
    // A demo being played supplies its own state version; otherwise version 5 is passed.
    int version = demo_play_file ? demo_version : 5;
    apply_rider_state(bike, state, h->states[older], h->states[newer], span, version);
}

void place_remote_riders(void)
{
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        if (bike_slots[slot] && rider_kind[slot] == RIDER_REMOTE)
            place_remote_rider(slot, bike_slots[slot]);
}

// count covers only non-remote bikes, added in slot order. That order is what the terrain search
// indexes by, so the search runs before the sort. The ridden counter below walks the same slot
// order to fetch each bike's search result.
void collide_bikes_offline(void)
{
    // The terrain searches of the ridden bikes run side by side while
    // every bike's contacts are made in slot order, each as if searched
    // there. Making contacts moves no bike: the order by speed and the
    // bounding spheres of the pair tests are taken first, beside the
    // searches.
    int count = 0;
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        if (bike_slots[slot] && rider_kind[slot] != RIDER_REMOTE)
            collision_list[count++] = bike_slots[slot];
    int searched = search_terrain_for_bikes(collision_list, count);
    heap_sort(collision_list, count, sizeof collision_list[0], compare_bike_speed);
    // Each bike's bounding sphere once, so that pairs far apart are passed
    // over without the pair test (which would find nothing).
    static double centres[BIKE_SLOT_COUNT][3], radii[BIKE_SLOT_COUNT];
    static int bounded[BIKE_SLOT_COUNT];
    // Indexed by position in the sorted list, not by slot. A pair is skipped only when both bikes
    // have bounds; otherwise the pair test always runs.
    for (int i = 0; i < count; i++)
        bounded[i] = get_bike_bounds(collision_list[i], centres[i], &radii[i]);
    int ridden = 0;
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = bike_slots[slot];
        if (!bike)
            continue;
        // Offline, remote bikes get only the start-gate test, with no terrain or bike contacts.
        if (rider_kind[slot] == RIDER_REMOTE) {
            collide_with_start_gate(bike);
            continue;
        }
        // If no batched search was made, each ridden bike falls back to its own full world
        // collision.
        if (searched) {
            apply_terrain_search(bike, ridden);
            collide_bike_with_objects(bike);
        } else {
            collide_bike_with_world(bike);
        }
        ridden++;
    }
    if (searched)
        finish_terrain_searches();
    // Each unordered pair is tested once, with the faster bike as the first argument; 4 bikes give
    // 6 pairs.
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++) {
            if (bounded[i] && bounded[j] &&
                bike_bounds_apart(centres[i], radii[i], centres[j], radii[j]))
                continue;
            collide_bike_with_bike(collision_list[i], collision_list[j], 0);
        }
}

void collide_bikes_online(void)
{
    // The unsigned cast sends a negative own_slot out of range as well, so a bad slot gives no own
    // bike.
    BikeState *own = (unsigned)own_slot < BIKE_SLOT_COUNT ? bike_slots[own_slot] : nullptr;
    int count = 0;
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = bike_slots[slot];
        if (!bike || rider_kind[slot] != RIDER_REMOTE)
            continue;
        // Remote riders are set aside only while there is an own bike to meet them.
        if (own && is_rider_set_aside(slot))
            continue;   // no state for a second, or off course

        collision_list[count++] = bike;
        bike_tic_hook(bike);
        // NO_SLOT means the local rider holds no gate position. In that case remote bikes still
        // meet the start gate, but the own bike meets no remote bike.
        if (local_gate_position == NO_SLOT)
            collide_with_start_gate(bike);
    }
    if (!own)
        return;
    collide_bike_with_world(own);
    if (local_gate_position == NO_SLOT)
        return;
    heap_sort(collision_list, count, sizeof collision_list[0], compare_bike_speed);
    for (int i = 0; i < count; i++) {
        BikeState *other = collision_list[i];
        // A nonzero result from the pair test wakes the other bike's physics.
        if (collide_bike_with_bike(own, other, 1))
            wake_bike_physics(other);
        // A bike woken by a bump keeps its ground contacts until it sleeps
        // again, not only in the tic of the contact.
        if (is_bike_physics_active(other))
            collide_bike_with_world(other);
    }
}

void spray_dirt(void)
{
    int slots[BIKE_SLOT_COUNT];
    int n = 0;
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        if (bike_slots[slot])
            slots[n++] = slot;
    if (n == 0)
        return;
    // The starting bike rotates with the tic, and the double modulo keeps it non-negative. With
    // n=3 and tic 7, bikes go in the order 1, 2, 0; with tic -1 the start is 2.
    int first = (int)(((long long)current_tic % n + n) % n);
    for (int k = 0; k < n; k++)
        emit_roost(bike_slots[slots[(first + k) % n]]);
}

void sleep_placed_bikes(void)
{
    // Runs after the world step and disables every body of each bike whose physics is inactive,
    // skipping null bodies.
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = bike_slots[slot];
        if (!bike || is_bike_physics_active(bike))
            continue;
        dBodyID bodies[BIKE_BODY_COUNT];
        get_bike_bodies(bike, bodies);
        for (dBodyID body : bodies)
            if (body)
                dBodyDisable(body);
    }
}

void dig_ruts(void)
{
    // Ruts need a positive erosion amount.
    if (erosion_amount <= 0)
        return;
    // Online, a rider without a gate position digs no ruts, and remote bikes never dig anywhere.
    if (is_online() && local_gate_position == NO_SLOT)
        return;
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = bike_slots[slot];
        if (bike && rider_kind[slot] != RIDER_REMOTE)
            step_tire_ground_contact(bike);
    }
}

// Online, the local rider waits at the gate: rolling 3 ft before the drop
// holds the brakes until 15 s after it.
void false_start_rule(BikeState *bike)
{
    // The squared distance is compared with 9.0, that is 3 squared. The penalty runs from now
    // until 15 s after start_tic, computed in long long. It is clamped to at least 1 tic and at
    // most 0x3fffffff so it fits an int.
    if (false_start_penalty_tics == 0 && current_tic <= race_settings.start_tic) {
        set_dab(bike, 1.0f);
        const dReal *p = dBodyGetPosition(bike->frame_body);
        double d[3] = {p[0] - local_start_position[0], p[1] - local_start_position[1],
                       p[2] - local_start_position[2]};
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= 9.0) {
            long long left = (long long)race_settings.start_tic +
                             (long long)(15.0 / TIC_LENGTH) - current_tic;
            false_start_penalty_tics = left < 1 ? 1 : left > 0x3fffffff ? 0x3fffffff : (int)left;
            print_message("15 second false start penalty");
        }
    }
    // Each penalty tic holds both brakes and the dab, and zeroes throttle, clutch and back-up.
    if (false_start_penalty_tics > 0) {
        false_start_penalty_tics--;
        set_front_brake(bike, 1.0f);
        set_rear_brake(bike, 1.0f);
        set_back_up(bike, 0.0f);
        set_clutch(bike, 0.0f);
        set_throttle(bike, 0.0f);
        set_dab(bike, 1.0f);
    }
}

void step_riders(void)
{
    // Path boxes live only for this loop: they are prepared before the first bike and forgotten
    // after the last.
    prepare_path_boxes();
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = bike_slots[slot];
        if (!bike)
            continue;
        int kind = rider_kind[slot];
        if (kind == RIDER_ROBOT)
            autopilot_pick_line(bike);
        if (is_online()) {
            if (kind == RIDER_REMOTE)
                decay_bike_physics(bike);
            else if (kind == RIDER_LOCAL)
                false_start_rule(bike);
        }
        step_bike(bike);
        // Online, only the local rider's gates and lap are counted here; offline, every bike's
        // are.
        if (!is_online() || kind == RIDER_LOCAL)
            update_gates_and_lap_pool(bike);
    }
    forget_path_boxes();
}

// The gate pieces fall once the gate drops; a piece a bike touches this
// tic stops falling.
void start_gate_fall_step(void)
{
    // The gate drops at start_tic plus remote_delay_tics. Pieces stop being handled 10 s after
    // that.
    long long drop = (long long)race_settings.start_tic + race_settings.remote_delay_tics;
    if (!((double)drop * TIC_LENGTH + 10.0 >= (double)current_tic * TIC_LENGTH))
        return;
    int count = start_gate_pieces_used();
    // Before the drop each piece is reset to full fall and zero speed. At the drop tic itself a
    // piece is neither reset nor moved, only reoriented.
    if (current_tic < drop)
        for (int i = 0; i < count; i++) {
            start_gate_fall[i] = 1.0f;
            start_gate_fall_speed[i] = 0.0f;
        }
    for (int i = 0; i < count; i++) {
        Statue *statue = get_statue(start_gate_statues[i]);
        // The negated test also skips a NaN fall. A piece whose fall has reached 0 keeps the
        // orientation computed in that last tic.
        if (!statue || !(start_gate_fall[i] > 0.0f))
            continue;
        if (current_tic > drop) {
            // A piece hit this tic loses its speed and keeps its last orientation.
            if (statue->last_hit_tic == current_tic) {
                start_gate_fall_speed[i] = 0.0f;
                continue;
            }
            // Speed grows by 32 units/s² and the fall shrinks by the speed before the cap. The
            // speed stored for the next tic is capped at 8, and the fall never goes below 0.
            float speed = start_gate_fall_speed[i] + 32.0f * TIC_LENGTH;
            float fall = start_gate_fall[i] - TIC_LENGTH * speed;
            start_gate_fall[i] = fall < 0.0f ? 0.0f : fall;
            start_gate_fall_speed[i] = speed > 8.0f ? 8.0f : speed;
        }
        float basis[9];
        compute_ground_basis(basis, statue->x, statue->z, statue->yaw);
        // The tilt angle is proportional to the fall, so a fall of 0 gives the identity turn. The
        // orientation is basis times turn, a rotation about the first axis, stored row-major.
        float a = start_gate_fall[i] * 0.5890486225480862f;
        float c = cosf(a), s = sinf(a);
        const float turn[9] = {1, 0, 0, 0, c, s, 0, -s, c};
        for (int row = 0; row < 3; row++)
            for (int column = 0; column < 3; column++) {
                float sum = 0.0f;
                for (int k = 0; k < 3; k++)
                    sum += basis[row * 3 + k] * turn[k * 3 + column];
                statue->orientation[row * 3 + column] = sum;
            }
    }
}

// A time-trial lap: from the gate ending the first lap to the gate ending
// the next, in tics; 0 when a gate time between them is not known.
int time_trial_lap_tics(const BikeState *bike)
{
    if (!bike)
        return 0;
    int first = lap_gate_list.first_lap_count, per_lap = lap_gate_list.normal_lap_count;
    // With first_lap_count 3 and normal_lap_count 5, start is gate 2 and end is gate 7. Every gate
    // from 2 to 7 must have a non-negative time.
    int start = first - 1, end = first + per_lap - 1;
    if (start < 0 || end <= start)
        return 0;
    for (int g = start; g <= end; g++)
        if (get_gate_time(bike, g) < 0)
            return 0;
    return get_gate_time(bike, end) - get_gate_time(bike, start);
}

int lap_number(const BikeState *bike)
{
    // A missing bike reports lap -1.
    if (!bike)
        return -1;
    int lap, gate;
    get_lap_progress(bike, &lap, &gate);
    return lap;
}

void lower_best_lap(int lap_tics)
{
    // best_lap_tics of 0 means no best yet, and only positive lap times count.
    if (lap_tics > 0 && (best_lap_tics == 0 || lap_tics < best_lap_tics))
        best_lap_tics = lap_tics;
}

int game_file_exists(const char *path)
{
    // Existence is tested by opening the file for reading.
    GameFile *file = file_open(path, "rb");
    if (!file)
        return 0;
    file_close(file);
    return 1;
}

// The player ended a lap: the ghost restarts from the fastest lap, the
// recording starts anew.
void start_next_time_trial_lap(void)
{
    BikeState *player = bike_slots[0];
    BikeState *ghost = bike_slots[1];
    // Gate counts are read before the old ghost is freed; -1 stands for an empty slot.
    int player_gates = player ? player->gates_passed : -1;
    int ghost_gates = ghost ? ghost->gates_passed : -1;

    close_demo_playback();
    // The lap becomes the ghost only when its recording is whole: a
    // recording that failed or never began leaves a cut lap, or another
    // lap, under the last lap's name.
    int recorded = demo_record_file != nullptr;
    record_demo_states(1);
    recorded = recorded && demo_record_file != nullptr;
    recorded = stop_demo_recording() && recorded;
    demo_rider_count = 0;
    free_riders(1);
    // The player's states are all in the lap just written. The next
    // recording starts with the state of this tic, the lap's first, which
    // the history would refuse as one it already holds.
    clear_slot_history(0);

    if (lap_gate_list.first_lap_count + lap_gate_list.normal_lap_count > 0) {
        char *fastlap = track_file_path("/fastlap.kzdemo");
        char *lastlap = track_file_path("/lastlap.kzdemo");
        int have_fastlap = game_file_exists(fastlap);
        last_lap_tics = time_trial_lap_tics(player);
        lower_best_lap(last_lap_tics);
        // lastlap replaces fastlap only if the recording was whole, and then only when there is no
        // fastlap yet, or when the player passed more gates than the ghost with a known lap time.
        if (recorded && (!have_fastlap || (ghost_gates < player_gates && last_lap_tics > 0)))
            copy_game_file(lastlap, fastlap);
        checked_free(fastlap);
        checked_free(lastlap);
    }

    // Ghosts and player restart at the gate that ends the first lap, clamped to gate 0.
    int first_gate = lap_gate_list.first_lap_count - 1;
    if (first_gate < 0)
        first_gate = 0;
    open_demo_playback(nullptr);
    // Demo riders go into slots 1 and up, so at most BIKE_SLOT_COUNT-1 are created. Empty texture
    // names are passed as null.
    int riders = demo_rider_count < BIKE_SLOT_COUNT - 1 ? demo_rider_count : BIKE_SLOT_COUNT - 1;
    for (int i = 0; i < riders; i++) {
        const DemoRider *r = &demo_riders[i];
        int slot = i + 1;
        BikeState *bike = create_bike(model_alias(r->model), slot, 0, r->number,
                                      r->rider_texture[0] ? r->rider_texture : nullptr,
                                      r->helmet_texture[0] ? r->helmet_texture : nullptr,
                                      r->bike_texture[0] ? r->bike_texture : nullptr,
                                      r->wheel_texture[0] ? r->wheel_texture : nullptr);
        if (!bike)
            continue;
        rider_kind[slot] = RIDER_REMOTE;
        demo_riders[i].slot = slot;
        load_engine_sound(&engine_sounds[slot], bike, get_bike_texture_name(bike));
        // Each ghost's physics is disabled, so it is only placed from history.
        disable_bike_physics(bike);
        set_gates_passed(bike, first_gate);
    }
    // The ghost starts now: its lap's first state is this tic, and it
    // stands there before it is drawn.
    play_demo_chunks();
    place_remote_riders();
    if (player) {
        set_gates_passed(player, first_gate);
        update_gates_and_lap_pool(player);
    }
    // Recording restarts and takes this tic's state before the results are written.
    start_demo_recording();
    record_demo_states(1);
    write_results();
}

void telemetry_step(void)
{
    if (!telemetry_on)
        return;
    // An index out of range clears rows 1 and 2 of both buffers and restarts at 0.
    if (telemetry_index >= TELEMETRY_LENGTH || telemetry_index < 0) {
        for (int i = 1; i < 3; i++) {
            memset(telemetry_fork[i], 0, sizeof telemetry_fork[i]);
            memset(telemetry_shock[i], 0, sizeof telemetry_shock[i]);
        }
        telemetry_index = 0;
    }
    BikeState *bike = get_slot_bike(followed_slot);
    if (!bike)
        return;
    float fork[3], shock[3];
    // Three fork and three shock values are stored per tic for the followed slot.
    read_fork_suspension(bike, &fork[0], &fork[1], &fork[2]);
    read_shock_suspension(bike, &shock[0], &shock[1], &shock[2]);
    for (int i = 0; i < 3; i++) {
        telemetry_fork[i][telemetry_index] = fork[i];
        telemetry_shock[i][telemetry_index] = shock[i];
    }
    // Ring buffer: index TELEMETRY_LENGTH-1 wraps to 0.
    telemetry_index = (telemetry_index + 1) % TELEMETRY_LENGTH;
}

int body_in_range(dBodyID body)
{
    // A null body counts as in range.
    if (!body)
        return 1;
    const dReal *p = dBodyGetPosition(body);
    const dReal *v = dBodyGetLinearVel(body);
    const dReal *w = dBodyGetAngularVel(body);
    const dReal *q = dBodyGetQuaternion(body);
    for (int k = 0; k < 3; k++) {
        // The tests are written negated, so NaN fails each one.
        if (!(std::fabs(p[k]) <= TERRAIN_COORDINATE_LIMIT))
            return 0;
        if (!(std::fabs(v[k]) < BIKE_SPEED_LIMIT) || !(std::fabs(w[k]) < BIKE_SPEED_LIMIT))
            return 0;
    }
    for (int k = 0; k < 4; k++)
        if (!std::isfinite(q[k]))
            return 0;
    // Each component can pass while the magnitude fails. With a limit of 5, a velocity of (3, 4,
    // 0) passes every component test, but its magnitude 5 is not below 5.
    double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    double w2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    return v2 < BIKE_SPEED_LIMIT * BIKE_SPEED_LIMIT && w2 < BIKE_SPEED_LIMIT * BIKE_SPEED_LIMIT;
}

}  // namespace

// A bike is in range only when every one of its bodies passes body_in_range.
int is_bike_in_sound_range(const BikeState *bike)
{
    dBodyID bodies[BIKE_BODY_COUNT];
    get_bike_bodies(bike, bodies);
    for (dBodyID body : bodies)
        if (!body_in_range(body))
            return 0;
    return 1;
}

void guard_bike_ranges(void)
{
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        BikeState *bike = bike_slots[slot];
        if (!bike || !bike->frame_body || !is_bike_physics_active(bike))
            continue;
        // An active bike in range records its frame position as the last good place.
        if (is_bike_in_sound_range(bike)) {
            const dReal *p = dBodyGetPosition(bike->frame_body);
            for (int k = 0; k < 3; k++)
                bike->sound_position[k] = (float)p[k];
            bike->sound_position_set = 1;
            continue;
        }
        float position[3];
        // An out-of-range bike is set upright at its last good place, or at its rest position if
        // none was ever recorded, and the event is logged.
        if (bike->sound_position_set) {
            for (int k = 0; k < 3; k++)
                position[k] = bike->sound_position[k];
        } else {
            get_rest_position(bike, 0, position);
        }
        set_bike_upright_at(bike, position);
        log_printf("Bike in slot %d left the range the physics can hold: set upright at "
                   "(%.1f %.1f %.1f)\n",
                   slot, position[0], position[1], position[2]);
    }
}

void set_race_tic_shortcuts(int on)
{
    // One switch sets all three flags. Off also drops the work pool to zero threads.
    batch_terrain_searches = on != 0;
    path_boxes_per_tic = on != 0;
    skip_low_terrain_cells = on != 0;
    if (on)
        set_work_pool_threads_to_fit();
    else
        set_work_pool_threads(0);
}

void race_tic(void)
{
    call_tic_handler();
    place_remote_riders();
    // Laps are read before the step, so a lap change made during this tic shows up below.
    int player_lap = time_trial_mode ? lap_number(bike_slots[0]) : 0;
    int ghost_lap = time_trial_mode ? lap_number(bike_slots[1]) : 0;

    // Bikes out of range are reset before collisions are built from their bodies.
    guard_bike_ranges();
    if (is_online())
        collide_bikes_online();
    else
        collide_bikes_offline();
    spray_dirt();
    step_physics_world();
    sleep_placed_bikes();
    dig_ruts();
    step_riders();
    step_particles();
    start_gate_fall_step();

    // The tic advances after the gate step and before demo recording. Online, results are written
    // once every 512 tics, when the tic modulo 512 is 511.
    current_tic++;
    if (is_online() && current_tic % 512 == 511)
        write_results();

    record_demo_states(0);
    play_demo_chunks();

    if (time_trial_mode) {
        // A ghost lap change only lowers the best lap. A player lap change starts the next
        // time-trial lap.
        if (bike_slots[1] && lap_number(bike_slots[1]) != ghost_lap)
            lower_best_lap(time_trial_lap_tics(bike_slots[1]));
        if (bike_slots[0] && lap_number(bike_slots[0]) != player_lap)
            start_next_time_trial_lap();
    }
    telemetry_step();
}
