// The HUD: the results board once the leader has finished, the status
// lines and the message lines, in a text overlay of 50 lines.
#include "app/hud.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/bike_setup.h"
#include "app/frame_pacing.h"
#include "app/menu.h"
#include "app/player_controls.h"
#include "app/race_overlay.h"
#include "app/settings.h"
#include "app/widget_draw.h"
#include "bike/bike_getters.h"
#include "core/message.h"
#include "net/client.h"
#include "race/gates.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "race/results.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/model_draw.h"
#include "render/overlay.h"
#include "render/shaders.h"
#include "render/track_objects.h"
#include "track/erosion.h"
#include "track/terrain.h"

int show_render_stats;
int hud_stat_maxima[HUD_STAT_MAXIMA];

// Converts feet per second to miles per hour (15/22): a body speed of 22 ft/s shows as "Speed -
// 15.00".
static const float MILES_PER_HOUR = 0.6818182f;   // per foot per second

static int clamp_to_int(long long value)
{
    // Saturates to ±2147483647, so a millisecond figure beyond int range prints as that bound
    // instead of wrapping; -2147483648 itself is never returned.
    return value < -2147483647LL ? -2147483647 : value > 2147483647LL ? 2147483647 : (int)value;
}

void format_tics_as_time(char *text, int size, long long tics)
{
    // Negative and zero times print as "0:00.000". Minutes are not wrapped into hours: 83456 ms
    // gives "1:23.456" and 3725000 ms gives "62:05.000".
    long long ms = tics > 0 ? tics * 1000 / TIC_RATE : 0;
    snprintf(text, (size_t)size, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

int results_gap_tics(const RunningOrderEntry *list, int count, int p)
{
    int d = running_gap_tics(list, count, p);
    // Only a gap of zero or below counts: d = -250 gives 250, and any positive d gives 0. The
    // lowest int maps to the highest, since negating it would overflow.
    return d < 1 ? (d == -2147483647 - 1 ? 2147483647 : -d) : 0;
}

int hud_best_lap(const BikeState *bike, int *tics)
{
    *tics = 0;
    int laps, gate;
    get_lap_progress(bike, &laps, &gate);
    // With one lap or none there is no lap from 2 on, so the result is lap 0 with a time of 0.
    if (laps <= 1)
        return 0;
    int best = 2;
    int best_tics = get_lap_tics(bike, 2);
    for (int lap = 3; lap <= laps; lap++) {
        int t = get_lap_tics(bike, lap);
        // A zero lap time is passed over unless the best so far is also zero. With laps 2, 3 and 4
        // timed 0, 900 and 850, lap 3 replaces lap 2, then lap 4 replaces lap 3: the result is lap
        // 4 at 850.
        if (best_tics == 0 || (t != 0 && t < best_tics)) {
            best = lap;
            best_tics = t;
        }
    }
    *tics = best_tics;
    return best;
}

int take_frame_rate(void)
{
    double longest = longest_frame_time;
    // The slowest frame sets the rate, capped at one million: a longest frame of 0.02 s gives 50.
    int rate = longest > 0.0 ? (int)fmin(1.0 / longest, 1e6) : 0;
    // Both records restart, so each call reports only the frames since the one before; the
    // shortest starts at 1 s so that any shorter frame replaces it.
    longest_frame_time = 0.0;
    shortest_frame_time = 1.0;
    return rate;
}

void build_results_board(int viewed_slot, ResultsBoard *board)
{
    // Cleared first, so an early return leaves a hidden board with no rows, no penalties and empty
    // texts.
    memset(board, 0, sizeof *board);
    board->final = results_written != 0;
    const RunningOrderEntry *list = board->final ? results_order : running_order;
    int count = board->final ? results_order_count : running_order_count;
    if (count < 0)
        count = 0;
    if (count > HUD_RESULT_ROWS)
        count = HUD_RESULT_ROWS;
    // Nothing is shown until the bike at the head of the chosen list exists and has finished.
    BikeState *leader = count > 0 ? get_slot_bike(list[0].slot) : nullptr;
    if (!leader || !check_bike_finished(leader))
        return;
    board->shown = 1;

    for (int p = 0; p < count; p++) {
        BikeState *bike = get_slot_bike(list[p].slot);
        // In the live order only finished bikes get rows, so the position numbers keep their list
        // places and may skip. The final board lists every entry, with a blank number and best lap
        // 0 where a slot has no bike.
        if (!board->final && (!bike || !check_bike_finished(bike)))
            continue;
        ResultsRow *row = &board->rows[board->row_count++];
        row->viewed = list[p].slot == viewed_slot;
        // Striping follows the written rows, not the positions: the 2nd, 4th and later even rows
        // drawn get the stripe.
        row->striped = board->row_count % 2 == 0;
        snprintf(row->position, sizeof row->position, "%d", p + 1);
        snprintf(row->number, sizeof row->number, "%3s", bike ? get_rider_number_text(bike) : "");
        snprintf(row->laps, sizeof row->laps, "L%d", lap_of_gates(list[p].gates));
        snprintf(row->gap, sizeof row->gap, "%7.3f", results_gap_tics(list, count, p) * (double)TIC_LENGTH);
        int best_tics = 0, best = bike ? hud_best_lap(bike, &best_tics) : 0;
        format_tics_as_time(row->best_time, sizeof row->best_time, best_tics);
        snprintf(row->best_lap, sizeof row->best_lap, "(%d)", best);
    }

    if (!board->final)
        return;
    char time[32];
    format_tics_as_time(time, sizeof time, (long long)list[0].last_gate_tic - race_settings.start_tic);
    snprintf(board->total, sizeof board->total, "Total Race Time: %s", time);
    for (int p = 0; p < count; p++) {
        BikeState *bike = get_slot_bike(list[p].slot);
        if (!bike || get_gates_passed(bike) < 1)
            continue;
        long long t = get_gate_time(bike, get_gates_passed(bike) - 1);
        long long own = list[p].last_gate_tic;
        // t is when the bike passed its last gate and own is the tic the final order records for
        // it. A penalty line is written only when own is later; with t 1000 and own 1400, 400 tics
        // are printed in seconds.
        if (!(t < own))
            continue;
        char *line = board->penalties[board->penalty_count++];
        int n = snprintf(line, HUD_TEXT_LENGTH, "%3s penalized ", get_rider_number_text(bike));
        int lap, gate;
        get_lap_progress(bike, &lap, &gate);
        // The bike's own lap count less the lap its counted gates reach; mentioned only when above
        // 0.
        int laps_cut = lap - lap_of_gates(list[p].gates);
        // snprintf returns the length it would have written, so n can pass the buffer size; each
        // append is guarded so the offset never lies beyond the line.
        if (laps_cut > 0 && n < HUD_TEXT_LENGTH)
            n += snprintf(line + n, HUD_TEXT_LENGTH - n, "%d %s ", laps_cut, laps_cut == 1 ? "lap" : "laps");
        if (n < HUD_TEXT_LENGTH)
            snprintf(line + n, HUD_TEXT_LENGTH - n, "%.2f seconds for cutting track",
                     (double)(own - t) * TIC_LENGTH);
    }
}

static void add_status(HudStatus *status, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void add_status(HudStatus *status, const char *format, ...)
{
    if (status->count >= HUD_STATUS_LINES)
        return;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(status->lines[status->count++], HUD_TEXT_LENGTH, format, arguments);
    va_end(arguments);
}

void build_hud_status(int viewed_slot, HudStatus *status)
{
    status->count = 0;
    // Taken on every call, shown or not, so the frame-time records restart each HUD frame.
    int rate = take_frame_rate();
    if (show_fps)
        add_status(status, "FPS - %d", rate);
    if (show_race_time) {
        long long tics = (long long)current_tic - race_settings.start_tic;
        long long ms = (tics > 0 ? tics : 0) * 1000 / TIC_RATE;
        // Only tenths follow the seconds here: 83456 ms shows as "1:23.4".
        add_status(status, "Time - %lld:%02lld.%lld ", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
    }
    // Ping needs an open socket and an own slot within the slot range, which also keeps the
    // slot_pings index in bounds.
    if (show_ping && net_socket != -1 && own_slot >= 0 && own_slot < BIKE_SLOT_COUNT) {
        long long offset = (long long)server_tic_estimate - current_tic;
        // The ping and the gap between the estimated server tic and the local tic are both
        // converted from tics to milliseconds and clamped to int.
        add_status(status, "Ping - %dms (%dms offset)", clamp_to_int((long long)slot_pings[own_slot] * 1000 / TIC_RATE),
                   clamp_to_int(offset * 1000 / TIC_RATE));
    }
    BikeState *bike = get_slot_bike(viewed_slot);
    dBodyID body = bike ? get_bike_body(bike) : nullptr;
    if (show_speed && body) {
        const dReal *v = dBodyGetLinearVel(body);
        add_status(status, "Speed - %.2f", sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * MILES_PER_HOUR);
    }
    if (show_render_stats) {
        int ground = current_terrain ? current_terrain->ground_vertex_count : 0;
        int decals = current_terrain ? current_terrain->decal_draw_count : 0;
        // This frame's counts, in the order of hud_stat_maxima; each count raises its maximum.
        int frame[HUD_STAT_MAXIMA] = {ground, decals, model_polygon_count, billboard_count, texture_change_count,
                                      shader_change_count};
        for (int i = 0; i < HUD_STAT_MAXIMA; i++)
            if (frame[i] > hud_stat_maxima[i])
                hud_stat_maxima[i] = frame[i];
        static const char *const NAMES[HUD_STAT_MAXIMA] = {"Ground polygons", "Model polygons", "Billboards",
                                                           "Decals", "Texture Changes", "Shader Changes"};
        // Maps each displayed name to its frame index: NAMES[1], model polygons, reads frame[2],
        // and NAMES[3], decals, reads frame[1].
        static const int ORDER[HUD_STAT_MAXIMA] = {0, 2, 3, 1, 4, 5};
        for (int i = 0; i < HUD_STAT_MAXIMA; i++)
            add_status(status, "%s - %d max=%d", NAMES[i], frame[ORDER[i]], hud_stat_maxima[ORDER[i]]);
        add_status(status, "Terrain texture age - %d", current_terrain ? get_oldest_block_age(current_terrain) : 0);
        add_status(status, "Reshades pending - %d", current_terrain ? count_marked_blocks(current_terrain) : 0);
        add_status(status, "Erode buffered - %d", erosion_queue.count);
    }
    if (bike_setup.sticky_dab.selected == 1 && sticky_dab_state)
        add_status(status, "Dabbing!");
}

int visible_message_lines(int *indices)
{
    int n = message_log.visible_lines;
    n = n < 0 ? 0 : n > MESSAGE_LINES ? MESSAGE_LINES : n;
    int next = message_log.next_line;
    for (int t = n; t >= 1; t--) {
        // Walks back from next_line, oldest first. Because % can give a negative remainder, it is
        // wrapped into the ring: with next_line 1 and 3 lines, the indices are MESSAGE_LINES-2,
        // MESSAGE_LINES-1 and 0.
        int index = (next - t) % MESSAGE_LINES;
        indices[n - t] = index < 0 ? index + MESSAGE_LINES : index;
    }
    return n;
}

// ---- drawing ------------------------------------------------------------------------

static const float WHITE[4] = {1, 1, 1, 1};
static const float GREY[4] = {0.75f, 0.75f, 0.75f, 1};

static void draw_right(const float *colour, float right, const char *text)
{
    // The push and pop keep the text call's matrix changes from moving the caller's pen, so every
    // column of a row starts from the same origin.
    glPushMatrix();
    draw_text_right_shadowed(colour[0], colour[1], colour[2], colour[3], right, text);
    glPopMatrix();
}

static void draw_centred(const float *colour, float left, float right, const char *text)
{
    glPushMatrix();
    draw_text_centered_shadowed(colour[0], colour[1], colour[2], colour[3], left, right, text);
    glPopMatrix();
}

// The board in text lines: 19 wide, its column heads at three quarters
// size in the three quarters of a line below the title and its rows below
// them, on a dark panel a quarter line wider all round that keeps it
// readable over a bright sky; every second row's stripe is faint, so its
// grey text still stands out. The status lines stand a line clear of the
// panel.
static const float BOARD_WIDTH = 19.0f;
static const float BOARD_PANEL_ALPHA = 0.8f;
static const float BOARD_STRIPE_ALPHA = 0.1f;
static const float BOARD_MARGIN = 0.25f;
static const float HEAD_SIZE = 0.75f;
static const float FIRST_ROW = -1.0f - HEAD_SIZE;   // the first row's bottom
static const float STATUS_GAP = 1.0f;

// The board's extent from its origin (the title's line): the width of its
// widest line and the y of its panel's bottom edge.
static void results_board_extent(const ResultsBoard *board, float *width, float *bottom)
{
    float w = BOARD_WIDTH;
    // The first row's bottom is at -1.75. With 3 rows, below is -4.75 and the last row's bottom is
    // -3.75, so the panel edge lies at -4.0.
    float below = FIRST_ROW - (float)board->row_count;   // the line after the rows
    float last = below + 1.0f;
    if (board->final) {
        w = fmaxf(w, get_text_width(board->total));
        // On a final board the total sits on the line at below. Penalties are drawn at half size,
        // so half their width counts.
        last = below;
        for (int i = 0; i < board->penalty_count; i++)
            w = fmaxf(w, 0.5f * get_text_width(board->penalties[i]));
        // Two lines below the total, half a line each.
        if (board->penalty_count > 0)
            last = below - 1.5f - 0.5f * (float)board->penalty_count;
    }
    *width = w;
    *bottom = last - BOARD_MARGIN;
}

static void draw_results_board(const ResultsBoard *board, float width, float bottom)
{
    glPushMatrix();
    glTranslatef(0.25f, -0.25f, 0);
    const float left = -BOARD_MARGIN, right = width + BOARD_MARGIN;
    draw_blended_rect(0, 0, 0, BOARD_PANEL_ALPHA, left, 1, right, bottom);
    // A second veil over the title and head band, from the title line's top down to -0.5, makes
    // that band darker than the rows.
    draw_blended_rect(0, 0, 0, 0.25f, left, 1, right, -0.5f);
    draw_centred(WHITE, 0, BOARD_WIDTH, board->final ? "Final Results" : "Unofficial Results");

    glTranslatef(0, -HEAD_SIZE, 0);
    glPushMatrix();
    glScalef(HEAD_SIZE, HEAD_SIZE, 1);
    // Each head centred over its column, the spans in board units.
    static const struct {
        const char *text;
        float left, right;
    } HEADS[] = {{"Pos.", 0, 2}, {"No.", 2, 4}, {"Lap", 4, 6.25f}, {"Gap", 6.25f, 11.5f}, {"Best Time", 11.5f, 16.5f},
                 {"BLap", 16.5f, 19}};
    for (const auto &head : HEADS)
        draw_centred(WHITE, head.left / HEAD_SIZE, head.right / HEAD_SIZE, head.text);
    glPopMatrix();
    glTranslatef(0, -1, 0);

    for (int i = 0; i < board->row_count; i++) {
        const ResultsRow *row = &board->rows[i];
        const float *colour = row->viewed ? WHITE : GREY;
        // The stripe covers this row's line, from its bottom at 0 to its top at 1, across the
        // whole panel.
        if (row->striped)
            draw_blended_rect(1, 1, 1, BOARD_STRIPE_ALPHA, left, 1, right, 0);
        draw_right(colour, 1.5f, row->position);
        draw_right(colour, 4, row->number);
        draw_right(colour, 6.25f, row->laps);
        // These are the columns' right edges and match the head spans, except the gap, which ends
        // half a unit inside its span at 11.
        draw_right(colour, 11, row->gap);
        draw_right(colour, 16.5f, row->best_time);
        draw_right(colour, 19, row->best_lap);
        glTranslatef(0, -1, 0);
    }
    if (board->final) {
        glPushMatrix();
        draw_text_grey_shadowed(board->total);
        glPopMatrix();
        // Penalties start two lines below the total and, scaled to half, step down half a line
        // each.
        glTranslatef(0, -2, 0);
        glScalef(0.5f, 0.5f, 1);
        for (int i = 0; i < board->penalty_count; i++) {
            glPushMatrix();
            draw_text_shadowed(1, 0, 0, 1, board->penalties[i]);
            glPopMatrix();
            glTranslatef(0, -1, 0);
        }
    }
    glPopMatrix();
}

static void draw_hud_line(const char *text)
{
    glPushMatrix();
    draw_text_grey_shadowed(text);
    glPopMatrix();
    glTranslatef(0, -1, 0);
}

// The status and message lines as one column on a dark panel, a quarter
// line in from the corner like the board: their grey text reads over a
// white cloud as well as over the dark.
static const float LINES_PANEL_ALPHA = 0.75f;

float overlay_width_in_lines(float lines, int width, int height)
{
    // A window of 1920 by 1080 that is 50 lines high is about 88.9 lines across; a zero height
    // returns lines unchanged.
    return height > 0 ? lines * (float)width / (float)height : lines;
}

WidgetRect text_overlay_pixels(const OverlayBox &box, float lines, int height)
{
    double line = (height > 0 ? (double)height : 1.0) / (lines > 0.0f ? lines : 1.0);
    // The overlay's y 1 is the window's top. An edge within a thousandth of
    // a pixel of a whole one is that one: the window's own edges stay put.
    auto low = [](double v) { return (int)floor(v + 1e-3); };
    auto high = [](double v) { return (int)ceil(v - 1e-3); };
    // Overlay y grows upward, so pixel rows count down from 1 - y. At 1000 pixels and 50 lines (20
    // per line), a box from y 1 down to -0.5 covers rows 0 to 30.
    return WidgetRect{low(box.x0 * line), low((1.0 - box.y1) * line), high(box.x1 * line), high((1.0 - box.y0) * line)};
}

WidgetRect place_hud_lines(int height, float left, float top, float text_width, int count)
{
    // left and top are in window heights and scale by the height, while the sizes are in lines. At
    // height 1000 a line is 20 pixels, so a text width of 10 and a count of 3 make a panel 210 by
    // 70.
    float h = height > 0 ? (float)height : 1.0f, line = h / HUD_LINES;
    float x0 = left * h, y0 = top * h;
    // A quarter line round the text on every side.
    float x1 = x0 + (text_width + 2.0f * BOARD_MARGIN) * line, y1 = y0 + ((float)count + 2.0f * BOARD_MARGIN) * line;
    return WidgetRect{(int)floorf(x0), (int)floorf(y0), (int)ceilf(x1), (int)ceilf(y1)};
}

int is_hud_panel_clear(const WidgetRect &panel, int width, int height, int menu_shown)
{
    return !menu_shown || !rects_meet(panel, menu_screen_rect(width, height));
}

// The lines start `left` and `top` window heights from the window's edges,
// at the GL origin.
static void draw_hud_lines(const HudStatus *status, const int *indices, int messages, float left, float top)
{
    int count = status->count + messages;
    if (count <= 0)
        return;
    float width = 0;
    for (int i = 0; i < status->count; i++)
        width = fmaxf(width, get_text_width(status->lines[i]));
    for (int i = 0; i < messages; i++)
        width = fmaxf(width, get_text_width(message_log.lines[indices[i]]));
    WidgetRect panel = place_hud_lines(window_height, left, top, width, count);
    // The panel is tested in window pixels against the menu screen; if it would meet it, neither
    // the panel nor the lines are drawn.
    if (!is_hud_panel_clear(panel, window_width, window_height, menu_state != MENU_NONE))
        return;
    glTranslatef(BOARD_MARGIN, -BOARD_MARGIN, 0);
    // The panel reaches a quarter line above the first line's top at 1 and below the last line's
    // bottom at 1 - count.
    draw_blended_rect(0, 0, 0, LINES_PANEL_ALPHA, -BOARD_MARGIN, 1 + BOARD_MARGIN, width + BOARD_MARGIN,
                      1 - (float)count - BOARD_MARGIN);
    for (int i = 0; i < status->count; i++)
        draw_hud_line(status->lines[i]);
    for (int i = 0; i < messages; i++)
        draw_hud_line(message_log.lines[indices[i]]);
}

void draw_hud(int viewed_slot, float left, float top)
{
    // Static, which keeps the board's 160 penalty lines of 256 characters off the stack; it is
    // rebuilt on every call.
    static ResultsBoard board;
    HudStatus status;
    begin_draw_step();
    begin_text_overlay(HUD_LINES);
    // One window height is HUD_LINES lines, so left and top turn into line units here.
    glTranslatef(left * HUD_LINES, -top * HUD_LINES, 0);
    build_results_board(viewed_slot, &board);
    // The board is built even under a menu, but it is drawn only when no menu is shown.
    if (board.shown && menu_state == MENU_NONE) {
        float width, bottom;
        results_board_extent(&board, &width, &bottom);
        draw_results_board(&board, width, bottom);
        // The status column moves past the board's inset, its width, its right margin and a
        // one-line gap. left grows by the same amount in window heights so the panel test sees
        // where the lines really are.
        float beside = 0.25f + width + BOARD_MARGIN + STATUS_GAP;
        glTranslatef(beside, 0, 0);
        left += beside / HUD_LINES;
    }
    build_hud_status(viewed_slot, &status);
    static int indices[MESSAGE_LINES];
    draw_hud_lines(&status, indices, visible_message_lines(indices), left, top);
    end_overlay();
    end_draw_step();
}
