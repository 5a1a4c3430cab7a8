// The race overlay: instruments placed in the corners of the view at
// distance 1, sized from the projection's half extents so that they keep
// their size against the window's height.
#include "app/race_overlay.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/bike_setup.h"
#include "app/hud.h"
#include "app/menu.h"
#include "app/settings.h"
#include "bike/bike_getters.h"
#include "bike/engine.h"
#include "net/client.h"
#include "race/gates.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "race/results.h"
#include "race/series.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "track/terrain.h"
#include "track/track.h"

// The drawing steps test these before use: the tachometer face, the gear cell and the pit board
// picture are each left out while their texture is 0, and the rest of each instrument still draws.
int tach_texture;
int shifter_texture;
int pitboard_texture;

static const float PI = 3.14159265358979323846f;
static const float CORNER_SCALE = 0.23340251273656992f;   // tachometer and graphs, per ty
static const float LEAN_SCALE = 0.9336100509462797f;
static const float MAP_SCALE = 0.46680502547313985f;
static const float PIT_BOARD_SCALE = 0.6227179039811686f;
// A double, so tic counts divide into fractional seconds without integer truncation.
static const double TICS_PER_SECOND = TIC_RATE;
static const float LEAN_WARNING = 0.6283185307179586f;     // 36 degrees
// The band shows from half the warning lean: riding straight, over bumps
// and landing jumps the bike tilts less, and a band then lay along the
// middle of the view as a stray grey shape over the horizon.
static const float LEAN_SHOWN = LEAN_WARNING / 2.0f;       // 18 degrees

// The corner instruments stand this far in from the window's edges, in
// half window heights (a 48th of the height): the tachometer's ring, which
// reaches its picture's edge, shows whole.
static const float CORNER_MARGIN = 1.0f / 24.0f;

// Worked for a 16:9 view with ty = 1: x = 1.778 - 1/24 ≈ 1.736, y = -1 + 1/24 ≈ -0.958. The margin
// is scaled by ty on both axes, so the inset is equal horizontally and vertically.
void place_corner_instruments(float tx, float ty, float *x, float *y, float *unit)
{
    *x = tx - CORNER_MARGIN * ty;
    *y = -ty + CORNER_MARGIN * ty;
    *unit = ty * CORNER_SCALE;
}

// Sizes of 0 or less count as 1, so the divisions by w and h below stay finite.
WidgetRect tachometer_rect(int width, int height)
{
    // Any projection of the window's shape gives the same pixels: one
    // with half extents of the window's own proportions.
    float h = height > 0 ? (float)height : 1.0f, w = width > 0 ? (float)width : 1.0f;
    // For 1920 x 1080 this gives tx ≈ 1.778, the same aspect ratio the view's own projection has.
    float ty = 1.0f, tx = w / h;
    float x, y, unit;
    place_corner_instruments(tx, ty, &x, &y, &unit);
    // The face is the square (-2, 0)..(0, 2) units from the corner's origin.
    float left = x - 2.0f * unit, right = x, bottom = y, top = y + 2.0f * unit;
    // px maps -tx..tx onto 0..w; py flips the axis because window rows grow downward, so v = ty
    // gives row 0 and v = -ty gives row h.
    auto px = [&](float u) { return (u + tx) / (2.0f * tx) * w; };
    auto py = [&](float v) { return (ty - v) / (2.0f * ty) * h; };
    // Floor on the top-left and ceil on the bottom-right, so the rectangle covers every pixel the
    // face touches.
    return WidgetRect{(int)floorf(px(left)), (int)floorf(py(top)), (int)ceilf(px(right)), (int)ceilf(py(bottom))};
}

// ---- numbers and texts ----------------------------------------------------------------

float tachometer_needle_degrees(float rpm)
{
    // A non-finite rpm reads as 0, so glRotatef always gets a finite angle.
    if (!std::isfinite(rpm))
        rpm = 0.0f;
    // At 0 rpm this is -0.375 x 360 = -135 degrees, and each 1000 rpm adds 16.875 degrees.
    return (rpm * 0.000046875f - 0.375f) * 360.0f;
}

void shifter_cell(int gear, float *u, float *v)
{
    // The double modulo keeps the column in 0..2 for negative gears: gear -1 gives -1 % 3 = -1,
    // then (-1 + 3) % 3 = 2.
    int column = ((gear % 3) + 3) % 3;
    // Integer division truncates toward zero, so gears -2..2 all fall in row 0. Gear 4 gives
    // column 1, row 1, and its cell starts at (1/3, 1/3).
    int row = ((gear / 3 % 3) + 3) % 3;
    *u = (float)column / 3.0f;
    *v = (float)row / 3.0f;
}

int ring_band_steps(float a, float b)
{
    // Only the size of the sweep matters, not its direction.
    float span = fabsf(b - a);
    // A NaN or infinite span yields 0, and draw_ring_band then draws nothing.
    if (!std::isfinite(span))
        return 0;
    // More than a few turns draws nothing new: the count stays small.
    if (span > 4.0f * PI)
        span = 4.0f * PI;
    // A span of pi gives 31 + 2 = 33 steps, a span of 0 gives 2, and the 4 pi cap limits the count
    // to 126.
    return (int)(span * 31.0f / PI) + 2;
}

int lean_band(float a, float *start, float *end)
{
    // Leans that are not finite, or below the shown threshold, become 0, so start equals end and
    // the band is empty.
    if (!std::isfinite(a) || fabsf(a) < LEAN_SHOWN)
        a = 0.0f;
    // Angles run clockwise from straight up (see draw_ring_band), so -pi/2 points left. A positive
    // lean of 0.5 rad spans -1.07..-1.57 rad, on the left side of the ring; a negative lean
    // mirrors this onto the right side.
    if (a >= 0.0f) {
        *start = a - PI / 2;
        *end = -PI / 2;
    } else {
        *start = PI / 2;
        *end = a + PI / 2;
    }
    // The zeroing above only affects leans under half the warning angle, so it never changes this
    // test.
    return fabsf(a) > LEAN_WARNING;
}

void format_race_length(char *text, int size, int length_tics, int laps)
{
    if (length_tics <= 0) {
        snprintf(text, (size_t)size, "%d laps", laps);
        return;
    }
    // Adding 0.5 rounds to the nearest minute: 630 s of tics gives 10.5, which becomes 11.
    int minutes = (int)((double)length_tics / TICS_PER_SECOND / 60.0 + 0.5);
    if (laps > 0)
        snprintf(text, (size_t)size, "%d minutes + %d laps", minutes, laps);
    else
        snprintf(text, (size_t)size, "%d minutes", minutes);
}

float title_card_alpha(int tic)
{
    // At 1.5 s the alpha is 1.5, clamped to 1; at 2.5 s it is 0.5. The card therefore fades out
    // over its last second.
    float t = (float)(tic / TICS_PER_SECOND);
    if (!(t < 3.0f))
        return -1.0f;
    float alpha = 3.0f - t;
    return alpha > 1.0f ? 1.0f : alpha;
}

static int gate_tic(const RunningOrderEntry *entry, int k)
{
    // A slot with no bike yields 0, which running_gap_tics treats as an unknown time.
    BikeState *bike = get_slot_bike(entry->slot);
    return bike ? get_gate_time(bike, k) : 0;
}

int running_gap_tics(const RunningOrderEntry *list, int count, int p)
{
    // With fewer than two entries or p out of range, there is no gap.
    if (count < 2 || p < 0 || p >= count)
        return 0;
    // The leader is compared with the second entry; every other entry is compared with the one
    // directly ahead of it.
    const RunningOrderEntry *self = &list[p], *other = &list[p == 0 ? 1 : p - 1];
    long long a, b;
    if (self->gates == other->gates) {
        a = other->last_gate_tic;
        b = self->last_gate_tic;
    } else {
        // With different gate counts, k is the last gate both riders have passed: at 5 and 7
        // gates, k = 4, and both times are read at that gate.
        int k = (self->gates < other->gates ? self->gates : other->gates) - 1;
        a = gate_tic(other, k);
        b = gate_tic(self, k);
    }
    // Times below 1 tic count as unknown.
    if (a < 1 || b < 1)
        return 0;
    // For a rider behind, the rider ahead passed first, so d is negative. The leader, compared
    // with the second, gets a positive d. The result saturates to the int range.
    long long d = a - b;
    return d < -2147483647LL ? -2147483647 : d > 2147483647LL ? 2147483647 : (int)d;
}

static int running_place(int slot)
{
    // A negative running-order count is treated as 0.
    int count = running_order_count < 0 ? 0 : running_order_count;
    for (int i = 0; i < count; i++)
        if (running_order[i].slot == slot)
            return i;
    // A slot that is not in the order returns count. Callers treat this as out of range, so the
    // gap becomes 0 and the strip stays empty.
    return count;
}

// A lap's first-lap gate count and gates per lap as the lap list holds them.
static void lap_layout(int *first, int *per_lap)
{
    *first = lap_gate_list.first_lap_count;
    *per_lap = lap_gate_list.normal_lap_count;
    // Negative counts from the lap list clamp to 0.
    if (*first < 0)
        *first = 0;
    if (*per_lap < 0)
        *per_lap = 0;
}

void close_behind_text(int viewed_slot, char *text, int size)
{
    // Cleared first, so every early return leaves an empty string.
    text[0] = 0;
    BikeState *viewed = get_slot_bike(viewed_slot);
    int count = running_order_count;
    int p = running_place(viewed_slot);
    int first, h;
    lap_layout(&first, &h);
    // The rule divides by the gates of a lap: a lap without gates has no strip.
    if (!viewed || count < 2 || h <= 0 || p >= count)
        return;
    // m is the viewed rider's gate count and e is the viewed rider's last gate tic from the
    // running order.
    int m = get_gates_passed(viewed);
    long long e = running_order[p].last_gate_tic;
    int used = 0;
    for (int i = 0; i < p; i++) {
        const RunningOrderEntry *ahead = &running_order[i];
        int l = ahead->gates;
        // A rider is skipped while the viewed rider is still within the first lap's gates, or
        // while the rider ahead has not passed more than m gates.
        if (m < first || m >= l)
            continue;
        // k is the highest gate index below m that lies a whole number of laps (h gates) behind
        // the ahead rider's latest gate l - 1. With h = 10, l = 25: m = 18 gives k = 14, and m = 8
        // gives k = 4.
        int k = l - h * ((l - m - 1) / h) - h - 1;
        long long g = get_gate_time(viewed, k);
        long long f = ahead->last_gate_tic;
        // g is the viewed rider's time at gate k and f is the ahead rider's last gate time. An
        // entry is shown only when g is known, f >= g, f - g is at most 3 s, and e - g is at most
        // 15 s.
        if (g < 0 || f < g || (double)(e - g) / TICS_PER_SECOND > 15.0 || (double)(f - g) / TICS_PER_SECOND > 3.0)
            continue;
        BikeState *bike = get_slot_bike(ahead->slot);
        // snprintf returns the length it wanted to write, so used can pass size - 1. The clamp
        // after the call keeps text + used inside the buffer, and later appends then stop.
        if (used < size - 1)
            used += snprintf(text + used, (size_t)(size - used), " %.5s (%.1f) ",
                             bike ? get_rider_number_text(bike) : "", (double)(f - g) / TICS_PER_SECOND);
        if (used > size - 1)
            used = size - 1;
    }
}

static void format_lap_line(char *text, int size, const char *label, long long tics)
{
    text[0] = 0;
    if (tics <= 0)
        return;
    // The multiplication is done in long long so that long lap times do not overflow.
    long long ms = tics * 1000 / TIC_RATE;
    // With 83456 ms this gives "Last - 1:23.4 ": 83456 / 60000 = 1, 83 % 60 = 23, and 834 % 10 =
    // 4. The tenths are truncated, not rounded.
    snprintf(text, (size_t)size, "%s - %lld:%02lld.%lld%s", label, ms / 60000, ms / 1000 % 60, ms / 100 % 10,
             label[0] == 'L' ? " " : "");
}

void build_pit_board(int viewed_slot, PitBoard *board)
{
    // Zeroed first, so every text field is empty when the slot has no bike.
    memset(board, 0, sizeof *board);
    BikeState *bike = get_slot_bike(viewed_slot);
    if (!bike)
        return;
    // A "%s" copy truncates the rider number to the size of its field.
    snprintf(board->number, sizeof board->number, "%s", get_rider_number_text(bike));
    int p = running_place(viewed_slot);
    int lap, gate;
    get_lap_progress(bike, &lap, &gate);
    if (time_trial_mode)
        snprintf(board->place, sizeof board->place, "P%d", p + 1);
    else
        snprintf(board->place, sizeof board->place, "L%d P%d", lap + 1, p + 1);
    // When the rider is not in the order, p equals the count and the gap shows as "+0.0 ".
    int d = running_gap_tics(running_order, running_order_count, p);
    snprintf(board->gap, sizeof board->gap, "%+.1f ", (double)d / TICS_PER_SECOND);

    long long last, best;
    if (time_trial_mode) {
        last = last_lap_tics;
        best = best_lap_tics;
    } else {
        // get_lap_tics is only called once lap reaches 2; before that, last stays 0 and its line
        // is left empty.
        last = lap >= 2 ? get_lap_tics(bike, lap) : 0;
        int best_tics;
        hud_best_lap(bike, &best_tics);
        best = best_tics;
    }
    format_lap_line(board->last, sizeof board->last, "Last", last);
    format_lap_line(board->best, sizeof board->best, "Best", best);
}

// ---- drawing --------------------------------------------------------------------------

static void textured_quad(int texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                          float v1)
{
    // Corners go (x0,y0), (x0,y1), (x1,y1), (x1,y0). Callers pass y0 above y1 so that v0 lands at
    // the top of the quad. White vertex colour under GL_MODULATE keeps the texture's own colours.
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(u0, v0);
    glVertex2f(x0, y0);
    glTexCoord2f(u0, v1);
    glVertex2f(x0, y1);
    glTexCoord2f(u1, v1);
    glVertex2f(x1, y1);
    glTexCoord2f(u1, v0);
    glVertex2f(x1, y0);
    glEnd();
}

static void begin_textured_blend(void)
{
    // This leaves blending and texturing on; each caller disables them itself when done.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void draw_graph_frame(void)
{
    // Outlines the -1..1 square and its zero line in the current colour.
    glBegin(GL_LINES);
    const float corners[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (int i = 0; i < 4; i++) {
        glVertex2f(corners[i][0], corners[i][1]);
        glVertex2f(corners[i + 1][0], corners[i + 1][1]);
    }
    glVertex2f(-1, 0);
    glVertex2f(1, 0);
    glEnd();
}

void draw_graph_trace(const float *samples, const float *weights, const float *colour_a,
                      const float *colour_b, int count, int start, float scale)
{
    if (count <= 0)
        return;
    // Wraps any start value, negative ones included, into 0..count-1; the trace is then read from
    // that sample onward around the ring.
    start = ((start % count) + count) % count;
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < count; i++) {
        int index = (start + i) % count;
        // With null weights the current colour stays in effect for the whole trace.
        if (weights) {
            float w = weights[index];
            // A non-finite weight becomes 0, so its vertex takes colour_a.
            if (!std::isfinite(w))
                w = 0.0f;
            glColor4f(colour_a[0] + w * (colour_b[0] - colour_a[0]), colour_a[1] + w * (colour_b[1] - colour_a[1]),
                      colour_a[2] + w * (colour_b[2] - colour_a[2]), colour_a[3] + w * (colour_b[3] - colour_a[3]));
        }
        float v = scale * samples[index];
        // Clamps the value to -1..1. A NaN fails v == v and is drawn at 0.
        v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v == v ? v : 0.0f;
        // The samples spread from x = -1 up to 1 - 2/count.
        glVertex2f(2.0f * (float)i / (float)count - 1.0f, v);
    }
    glEnd();
}

void draw_ring_band(float a, float b, float inner, float outer, const float *inner_colour,
                    const float *outer_colour)
{
    int steps = ring_band_steps(a, b);
    if (steps == 0)
        return;
    int n = steps - 2;
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < steps; i++) {
        // Dividing by n + 1 = steps - 1 puts the last step exactly on b; with 33 steps, i = 32
        // gives t = b.
        float t = a + (b - a) * (float)i / (float)(n + 1);
        glColor4fv(inner_colour);
        // Sine goes to x and cosine to y, so angle 0 points straight up and positive angles turn
        // clockwise.
        glVertex2f(inner * sinf(t), inner * cosf(t));
        glColor4fv(outer_colour);
        glVertex2f(outer * sinf(t), outer * cosf(t));
    }
    glEnd();
}

static void draw_suspension_graphs(float tx, float ty)
{
    static const float WHITE[4] = {1, 1, 1, 1}, GREEN[4] = {0, 1, 0, 1}, RED[4] = {1, 0, 0, 1};
    // Both traces of each graph begin at telemetry_index and wrap around the ring.
    int start = telemetry_index;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glLoadIdentity();
    float x, y, unit;
    place_corner_instruments(tx, ty, &x, &y, &unit);
    glTranslatef(x, y, -1);
    glScalef(unit, unit, 1);
    struct Graph {
        float x;
        const float (*rings)[TELEMETRY_LENGTH];
        float speed_scale;
    } graphs[2] = {{-4, telemetry_shock, -1.0f}, {-7, telemetry_fork, -0.25f}};
    for (const Graph &graph : graphs) {
        glPushMatrix();
        glTranslatef(graph.x, 1, 0);
        glColor4fv(WHITE);
        draw_graph_frame();
        // rings[0] is drawn in white; rings[1] is shaded from green to red by rings[2].
        draw_graph_trace(graph.rings[0], nullptr, WHITE, WHITE, TELEMETRY_LENGTH, start, 1.0f);
        draw_graph_trace(graph.rings[1], graph.rings[2], GREEN, RED, TELEMETRY_LENGTH, start, graph.speed_scale);
        glPopMatrix();
    }
    glDisable(GL_BLEND);
    glPushMatrix();
    glTranslatef(-7 + 1, 1 + 1, 0);
    glScalef(1.0f / 12, 1.0f / 12, 1);
    static const struct {
        const char *text;
        const float *colour;
    } LABELS[6] = {{" Fork Position", WHITE},     {" Fork Speed (High)", GREEN}, {" Fork Speed (Low)", RED},
                   {" Swingarm Position", WHITE}, {" Shock Speed (High)", GREEN}, {" Shock Speed (Low)", RED}};
    for (int i = 0; i < 6; i++) {
        // 36 text units at 1/12 scale are 3 graph units, the distance from the fork graph to the
        // shock graph. The 4 units up make the second column start one line below the first.
        if (i == 3)
            glTranslatef(36, 4, 0);
        glTranslatef(0, -2, 0);
        // The push and pop keep each label's own text advance from moving the next label.
        glPushMatrix();
        draw_text_rgba(LABELS[i].colour[0], LABELS[i].colour[1], LABELS[i].colour[2], 1, LABELS[i].text);
        glPopMatrix();
    }
    glPopMatrix();
}

static void draw_tachometer(const BikeState *bike, float tx, float ty)
{
    begin_textured_blend();
    glLoadIdentity();
    float x, y, unit;
    place_corner_instruments(tx, ty, &x, &y, &unit);
    glTranslatef(x, y, -1);
    glScalef(unit, unit, 1);
    // (-1, 1) is the centre of the face square, and the face is drawn 1 unit around it.
    glTranslatef(-1, 1, 0);
    if (tach_texture)
        textured_quad(tach_texture, -1, 1, 1, -1, 0, 0, 1, 1);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glPushMatrix();
    // Rotating about (0, 0, -1) makes positive degrees turn clockwise on the screen.
    glRotatef(tachometer_needle_degrees(get_engine_rpm(bike)), 0, 0, -1);
    glColor4f(0.75f, 0, 0, 1);
    glBegin(GL_TRIANGLES);
    // Before rotation the needle points straight up, reaching from radius 0.25 to 0.75.
    glVertex2f(0, 0.75f);
    glVertex2f(-0.1f, 0.25f);
    glVertex2f(0.1f, 0.25f);
    glEnd();
    glPopMatrix();

    if (shifter_texture) {
        begin_textured_blend();
        float u, v;
        shifter_cell(get_gear(bike), &u, &v);
        const float third = 1.0f / 3.0f;
        // The gear's cell, a third of the atlas on each side, fills the middle third of the face.
        textured_quad(shifter_texture, -third, third, third, -third, u, v, u + third, v + third);
    }
}

void draw_centred_banner(const char *text, float down)
{
    begin_text_overlay(30);
    glTranslatef(0, -down, 0);
    // 30 lines times the view's aspect ratio is the view's width in text lines, so the text
    // centres across the whole view.
    draw_text_centered_shadowed(1, 1, 1, 1, 0, 30 * view_half_width / view_half_height, text);
    end_overlay();
}

void draw_warmup_banner(void)
{
    draw_centred_banner("Warmup mode - collisions disabled", WARMUP_BANNER_LINE);
}

static void draw_rider_name(int slot)
{
    // Only slots of kind 1 that have a non-empty name get a banner.
    if (slot_kinds[slot] != 1 || !net_rider_info[slot].name[0])
        return;
    draw_centred_banner(net_rider_info[slot].name, RIDER_NAME_LINE);
}

static void draw_lean_indicator(const BikeState *bike, float ty)
{
    dBodyID body = get_bike_body(bike);
    if (!body || !current_terrain)
        return;
    const dReal *position = dBodyGetPosition(body);
    float normal[3];
    // Samples the ground normal at the body's x and z; y is up.
    get_terrain_elevation(current_terrain, (float)position[0], (float)position[2], normal);
    dVector3 local;
    // Brings the normal into the bike's frame. atan2 of its x over its y is then the ground's tilt
    // across the bike, and it is 0 when the normal lies along the bike's own up axis.
    dBodyVectorFromWorld(body, normal[0], normal[1], normal[2], local);
    float start, end;
    int red = lean_band(atan2f((float)local[0], (float)local[1]), &start, &end);
    // The inner edge is fully transparent and the outer edge has alpha 0.25, so the band fades in
    // toward the rim. It is red past the warning angle and black otherwise.
    float inner[4] = {red ? 1.0f : 0.0f, 0, 0, 0}, outer[4] = {red ? 1.0f : 0.0f, 0, 0, 0.25f};
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    glScalef(ty * LEAN_SCALE, ty * LEAN_SCALE, 1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    draw_ring_band(start, end, 0.5f, 1.0f, inner, outer);
    glDisable(GL_BLEND);
}

static void map_square(float x, float z, float half)
{
    glVertex3f(x - half, 0, z - half);
    glVertex3f(x - half, 0, z + half);
    glVertex3f(x + half, 0, z + half);
    glVertex3f(x + half, 0, z - half);
}

// Callers must have checked current_terrain first, as draw_track_map does. The returned positions
// are fractions of the terrain extent.
static int map_position(int slot, float *x, float *z)
{
    BikeState *bike = get_slot_bike(slot);
    dBodyID body = bike ? get_bike_body(bike) : nullptr;
    if (!body || is_rider_hidden(slot))
        return 0;
    const dReal *p = dBodyGetPosition(body);
    float extent = current_terrain->extent;
    *x = (float)(p[0] / extent);
    *z = (float)(p[2] / extent);
    return std::isfinite(*x) && std::isfinite(*z);
}

static void draw_track_map(int viewed_slot, float ty)
{
    // A positive extent keeps the divisions in map_position finite.
    if (!current_track.map_texture || !current_terrain || !(current_terrain->extent > 0.0f))
        return;
    // A map_scale outside 1/8..8, or NaN, falls back to 1.
    float scale = map_scale >= 0.125f && map_scale <= 8.0f ? map_scale : 1.0f;
    begin_textured_blend();
    glLoadIdentity();
    glTranslatef(view_half_width, ty, -1);
    float s = scale * ty * MAP_SCALE;
    glScalef(s, s, s);
    glTranslatef(-1, 0, 0);
    // The 90 degree turn about x sends map z to screen -y. Together with the shift of -1, the
    // map's unit square hangs down and to the left from the top-right corner of the view.
    glRotatef(90, 1, 0, 0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)current_track.map_texture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 0, 1);
    glTexCoord2f(1, 1);
    glVertex3f(1, 0, 1);
    glTexCoord2f(1, 0);
    glVertex3f(1, 0, 0);
    glEnd();
    glDisable(GL_TEXTURE_2D);

    float x, z;
    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 1);
    // Larger black squares go under every rider first. The coloured squares at half that size are
    // drawn over them and leave black rims. Both sizes divide by scale, which cancels the map's
    // own scale, so the markers keep a fixed size.
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        if (map_position(slot, &x, &z))
            map_square(x, z, 1.0f / (scale * 64));
    int count = running_order_count < 0 ? 0 : running_order_count > BIKE_SLOT_COUNT ? BIKE_SLOT_COUNT
                                                                                  : running_order_count;
    // Drawn from last place to first, so the leader's green square lies on top.
    for (int i = count - 1; i >= 0; i--) {
        int slot = running_order[i].slot;
        if (!map_position(slot, &x, &z))
            continue;
        BikeState *bike = get_slot_bike(slot);
        if (check_bike_finished(bike))
            glColor4f(0.25f, 0.25f, 0.25f, 1);
        else if (i == 0)
            glColor4f(0, 1, 0, 1);
        else
            glColor4f(1, 1, 1, 1);
        map_square(x, z, 1.0f / (scale * 128));
    }
    glEnd();

    BikeState *viewed = get_slot_bike(viewed_slot);
    dBodyID body = viewed ? get_bike_body(viewed) : nullptr;
    if (body && map_position(viewed_slot, &x, &z)) {
        // The body's z axis runs to the bike's rear; the arrow's tip, its
        // own -z, is turned onto the other way: where the bike is going.
        const dReal *r = dBodyGetRotation(body);
        // Elements 2 and 10 of the body's 3 x 4 rotation matrix are the world x and z of its z
        // axis. They give the bike's heading on the ground plane.
        float hx = (float)r[2], hz = (float)r[10];
        float length = sqrtf(hx * hx + hz * hz);
        // When the z axis stands vertical there is no ground heading, and the arrow keeps angle 0.
        float angle = length > 0.0f ? atan2f(hx / length, hz / length) * 180.0f / PI : 0.0f;
        // g is the arrow's size and e the outline width. As with the squares, dividing by scale
        // keeps the arrow the same size at any map scale.
        float g = 3.0f / (128 * scale), e = 3.0f / (256 * scale), h = g + e;
        glPushMatrix();
        glTranslatef(x, 0, z);
        glRotatef(angle, 0, 1, 0);
        glBegin(GL_TRIANGLES);
        glColor4f(0, 0, 0, 1);
        // The black outline, larger by e, is drawn before the red arrow so it shows only as a rim.
        // Each shape is a head triangle plus a tail triangle.
        const float outline[6][2] = {{0, -h}, {-h, h}, {h, h}, {0, -h}, {-g / 2 - e, 2 * g + e}, {g / 2 + e, 2 * g + e}};
        for (const auto &v : outline)
            glVertex3f(v[0], 0, v[1]);
        glColor4f(1, 0, 0, 1);
        const float arrow[6][2] = {{0, -g}, {-g, g}, {g, g}, {0, -g}, {-g / 2, 2 * g}, {g / 2, 2 * g}};
        for (const auto &v : arrow)
            glVertex3f(v[0], 0, v[1]);
        glEnd();
        glPopMatrix();
    }
    glDisable(GL_BLEND);
}

static void draw_title_card(void)
{
    float alpha = title_card_alpha(current_tic);
    if (alpha < 0.0f)
        return;
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    glScalef(0.1f, 0.1f, 0.1f);
    // During a series event only the event title shows, with no track name or race length.
    if (current_event >= 0 && current_event < series_list.count) {
        const char *title = series_list.events[current_event].title;
        glPushMatrix();
        draw_text_centered(1, 1, 1, alpha, -10, 10, title ? title : "");
        glPopMatrix();
        return;
    }
    glPushMatrix();
    draw_text_centered(1, 1, 1, alpha, -10, 10, current_track.long_name ? current_track.long_name : "");
    glPopMatrix();
    char length[64];
    format_race_length(length, sizeof length, race_settings.length_tics, race_settings.laps);
    // The race length goes one unit below the track name.
    glTranslatef(0, -1, 0);
    glPushMatrix();
    draw_text_centered(1, 1, 1, alpha, -10, 10, length);
    glPopMatrix();
}

void draw_pit_board(int viewed_slot)
{
    float tx = view_half_width, ty = view_half_height;
    PitBoard board;
    build_pit_board(viewed_slot, &board);
    glPushMatrix();
    begin_textured_blend();
    glLoadIdentity();
    glTranslatef(-tx, -ty, -1);
    glScalef(ty * PIT_BOARD_SCALE, ty * PIT_BOARD_SCALE, 1);
    // Maps texture rows 0.1875..0.875 onto board heights 0.8125..0.125.
    if (pitboard_texture)
        textured_quad(pitboard_texture, 0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);
    glDisable(GL_TEXTURE_2D);
    glTranslatef(0.37109375f, 0.6796875f, 0);
    glScalef(0.0703125f, 0.0703125f, 1);
    auto line = [](const char *text) {
        glPushMatrix();
        draw_text_rgba(0, 0, 0, 1, text);
        glPopMatrix();
    };
    line(board.number);
    glTranslatef(0, -2, 0);
    // Every line after the rider number is drawn at 1.25 times the size.
    glScalef(1.25f, 1.25f, 1);
    line(board.place);
    glTranslatef(0, -1, 0);
    line(board.gap);
    glTranslatef(0, -1, 0);
    glTranslatef(-2, -1, 0);
    // Empty lines are skipped without advancing, so Best moves up when there is no Last.
    if (board.last[0]) {
        line(board.last);
        glTranslatef(0, -1, 0);
    }
    if (board.best[0])
        line(board.best);

    static char strip[OVERLAY_TEXT_LENGTH];
    close_behind_text(viewed_slot, strip, sizeof strip);
    if (strip[0]) {
        // One line of ty/15 at the top of the window.
        float width = 2 * tx * 15 / ty;
        glLoadIdentity();
        glTranslatef(-tx, ty - ty / 15, -1);
        glScalef(ty / 15, ty / 15, 1);
        draw_blended_rect(0, 0.5f, 1, 0.5f, 0, 1, width, 0);
        glPushMatrix();
        draw_text_centered(1, 1, 1, 1, 0, width, strip);
        glPopMatrix();
    }
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void draw_race_overlay(int viewed_slot)
{
    // The menus' screens reach into every corner: the instruments stand
    // aside while one is shown, so that nothing of them shows through.
    if (menu_state != MENU_NONE)
        return;
    float tx = view_half_width, ty = view_half_height;
    // begin_draw_step pairs with end_draw_step, and begin_flat_overlay pairs with end_overlay.
    // Every path past the menu check reaches both closing calls.
    begin_draw_step();
    begin_flat_overlay();
    BikeState *bike = get_slot_bike(viewed_slot);
    // The instruments need the viewed bike. The map and title card draw even without one.
    if (bike) {
        if (telemetry_on)
            draw_suspension_graphs(tx, ty);
        draw_tachometer(bike, tx, ty);
        draw_pit_board(viewed_slot);
        draw_rider_name(viewed_slot);
        if (bike_setup.lean_indicator.selected == 1)
            draw_lean_indicator(bike, ty);
    }
    draw_track_map(viewed_slot, ty);
    draw_title_card();
    end_overlay();
    end_draw_step();
}
