// The HUD: the results board, the status lines (frame rate, race time,
// ping, speed, render statistics, the sticky-dab notice) and the recent
// message lines, drawn over the view of a race for the viewed slot. The
// texts are built apart from the drawing.
#pragma once

#include "app/widgets.h"

struct BikeState;
struct RunningOrderEntry;

extern int show_render_stats;   // "--draw-render-stats", 0

enum {
    HUD_TEXT_LENGTH = 256,
    HUD_STATUS_LINES = 16,
    HUD_RESULT_ROWS = 160,
    HUD_STAT_MAXIMA = 6,
};

// Running maxima of ground polygons, decals, model polygons, billboards,
// texture changes and shader changes; never reset.
extern int hud_stat_maxima[HUD_STAT_MAXIMA];

struct HudStatus {
    int count;
    char lines[HUD_STATUS_LINES][HUD_TEXT_LENGTH];
};

// One row of the results board, each column's text.
struct ResultsRow {
    char position[16];
    char number[16];
    char laps[16];
    char gap[32];
    char best_time[32];
    char best_lap[16];
    int viewed;     // the row of the viewed slot (drawn white)
    int striped;    // every second drawn row gets a stripe
};

struct ResultsBoard {
    int shown;               // the leader has finished
    int final;               // "Final Results", else "Unofficial Results"
    int row_count;
    ResultsRow rows[HUD_RESULT_ROWS];
    char total[64];          // "Total Race Time: ..." when final
    int penalty_count;
    char penalties[HUD_RESULT_ROWS][HUD_TEXT_LENGTH];
};

// "%d:%02d.%03d" of a time in tics (0 below 0).
void format_tics_as_time(char *text, int size, long long tics);
// The gap of running-order entry p to the rider ahead (the leader to the
// second), in tics, as the board shows it: 0 or above.
int results_gap_tics(const RunningOrderEntry *list, int count, int p);
// The best lap of a bike from lap 2 on (0 with fewer than 2 laps) and its
// time in tics.
int hud_best_lap(const BikeState *bike, int *tics);
// The frame rate from the longest frame (0 without one); the frame-time
// records start again.
int take_frame_rate(void);

void build_results_board(int viewed_slot, ResultsBoard *board);
// Steps the status lines for the viewed slot: frame rate (resetting the
// frame-time records), race time, ping, speed, render statistics (raising
// the maxima) and the sticky-dab notice, as switched on.
void build_hud_status(int viewed_slot, HudStatus *status);
// The message-line ring indices of the visible lines, oldest first (at
// most 1000); the count.
int visible_message_lines(int *indices);

// A box on a text overlay (begin_text_overlay): x right from the window's
// left edge, y up from the bottom of the overlay's first line, in lines.
struct OverlayBox {
    float x0, y0, x1, y1;
};
// The window's width in the lines of a text overlay `lines` lines high.
float overlay_width_in_lines(float lines, int width, int height);
// The window pixels such a box covers in a window `height` pixels high,
// its edges rounded outward.
WidgetRect text_overlay_pixels(const OverlayBox &box, float lines, int height);

// The window height holds this many HUD lines.
static const float HUD_LINES = 50.0f;
// The status and message lines' dark panel in the pixels of a window
// `height` high: the lines start `left` and `top` window heights from the
// window's left and top edges; the widest is `text_width` lines wide.
WidgetRect place_hud_lines(int height, float left, float top, float text_width, int count);
// 1 when that panel (or another piece over the view) may be drawn in a
// window of the pixels: no menu is shown, or it lies beside the menu
// screen.
int is_hud_panel_clear(const WidgetRect &panel, int width, int height, int menu_shown);
// Draws the HUD starting `left` window heights from the window's left edge
// (clear of the editor's tool panel in the editor view, else 0) and `top`
// window heights from its top (below the track cameras' ticker, else 0).
// While a menu is shown the results board stands aside, and so do the
// status and message lines unless they fit beside the menu screen: the
// menu's screens lie over that corner.
void draw_hud(int viewed_slot, float left, float top);
