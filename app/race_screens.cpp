// The race screens' records and keys: New Race with its starting gates,
// Time Trial, Playback Race over the demo list, the points series list and
// a series' standings, and the lineup of a series event.
#include "app/race_screens.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_loop.h"
#include "app/menu.h"
#include "app/menu_screens.h"
#include "app/race_screen_items.h"
#include "core/file.h"
#include "core/message.h"
#include "net/client.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/race_control.h"
#include "race/series.h"
#include "render/render_settings.h"
#include "track/track.h"

namespace {

// Marks a widget as having no place on screen yet; every record below starts with it until the
// screens lay their items out.
constexpr WidgetRect NO_RECT = {-1, -1, -1, -1};

const char *const NO_YES[] = {"No", "Yes"};
const char *const SKILLS[] = {"Novice", "Amateur", "Expert"};
const char *const GATE_KINDS[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
const char *const PLAYBACK_MODES[] = {"Playback Only", "Race Against"};

// Twelve bytes hold the longest label, "Gate 40", with its terminator.
char gate_labels[GATE_COUNT][12];

// Fills "Gate 1" to "Gate 40" into the fixed buffers and points each gate list's label at its own
// buffer; it returns 1 only so a namespace constant can run it at start-up.
int label_gates(void)
{
    for (int i = 0; i < GATE_COUNT; i++) {
        snprintf(gate_labels[i], sizeof gate_labels[i], "Gate %d", i + 1);
        gate_lists[i].label = gate_labels[i];
    }
    return 1;
}

// A gate's list of the five GATE_KINDS, with no label until label_gates fills it in.
constexpr OptionList gate(int selected)
{
    return OptionList{nullptr, GATE_KINDS, 5, selected, NO_RECT};
}

const char DEFAULT_DEMO[] = "@demos/default.kzdemo";
// 128 tics a second over 60 seconds, so one minute is 7680 tics.
const int TICS_PER_MINUTE = 60 * 128;

int option_index(const OptionList *list)
{
    // Races are started from the selection as clamp_selection returns it for the list's count, not
    // from the raw field.
    return clamp_selection(list->selected, list->count);
}

int starts_with(const char *text, const char *start)
{
    // Compares only the first strlen(start) bytes, so an empty start matches every text.
    return !strncmp(text, start, strlen(start));
}

int ends_with(const char *text, const char *end)
{
    size_t n = strlen(text), m = strlen(end);
    // The length check comes first so that text + n - m never points before the text.
    return n >= m && !strcmp(text + n - m, end);
}

int race_length_tics(double minutes)
{
    // The cast truncates: 2.5 minutes gives 19200 tics, and 0 minutes gives 0.
    return (int)(minutes * TICS_PER_MINUTE);
}

// Labels the page's LIST_PAGE_ROWS rows from label(index); with count 25 on page 1, rows 0..4 take
// entries 20..24 and rows 5..19 get null labels and are hidden.
void refill_page_rows(MenuItem *rows, int page, int count, const char *(*label)(int))
{
    for (int i = 0; i < LIST_PAGE_ROWS; i++) {
        int index = page * LIST_PAGE_ROWS + i;
        rows[i].label = index < count ? label(index) : nullptr;
        if (!rows[i].label)
            hide_item_rect(&rows[i].rect);
    }
}

// Counts any byte above space other than DEL as visible; the unsigned cast keeps bytes of 128 and
// up counting as visible.
static int has_visible_byte(const char *text)
{
    for (; *text; text++)
        if ((unsigned char)*text > 32 && *text != 127)
            return 1;
    return 0;
}

const char *demo_label(int index)
{
    // The caller keeps index below demo_names.count.
    return ((const char *const *)demo_names.data)[index];
}

const char *series_label(int index)
{
    const char *title = series_list.events[index].title;
    // A series without a title still fills its row, so the row stays shown and can be picked.
    return title ? title : "";
}

int last_page(int count)
{
    // 20 entries give page 0 and 21 give page 1; zero entries also give page 0 because the guard
    // keeps the result at least 0.
    int last = (count - 1) / LIST_PAGE_ROWS;
    return last < 0 ? 0 : last;
}

// The kinds of slots 0..39 back into the gate lists.
void show_lineup(void)
{
    for (int i = 0; i < GATE_COUNT; i++) {
        int kind = slot_kinds[i];
        // Kinds outside 0..4 show as "Empty".
        gate_lists[i].selected = kind >= 0 && kind < 5 ? kind : 0;
    }
}

void rotate_lineup(void)
{
    // The double modulo keeps the rotation in 0..BIKE_SLOT_COUNT-1 even for a negative
    // lineup_rotation: -1 becomes BIKE_SLOT_COUNT-1, so each kind moves back one slot and slot 0's
    // wraps to the last.
    int rotation = ((lineup_rotation % BIKE_SLOT_COUNT) + BIKE_SLOT_COUNT) % BIKE_SLOT_COUNT;
    // Rotating through a second array keeps each kind from being overwritten before it is moved.
    int rotated[BIKE_SLOT_COUNT];
    for (int i = 0; i < BIKE_SLOT_COUNT; i++)
        rotated[(i + rotation) % BIKE_SLOT_COUNT] = slot_kinds[i];
    memcpy(slot_kinds, rotated, sizeof rotated);
    // The gate lists now show the rotated lineup, so the next New Race starts from it.
    show_lineup();
}

}  // namespace

OptionList track_list = {"Track", nullptr, 0, 0, NO_RECT};
OptionList record_demo_list = {"Record Demo", NO_YES, 2, 0, NO_RECT};
OptionList robot_skill_list = {"Robot Skill", SKILLS, 3, 0, NO_RECT};
Slider minutes_slider = {"Minutes", 0, 1, 0, 60, NO_RECT, 0, 0};
Slider laps_slider = {"Laps", 5, 1, 0, 50, NO_RECT, 0, 0};
// By default gate 20 is Human and gates 18, 19 and 21 to 23 are Robot; every other gate is Empty.
OptionList gate_lists[GATE_COUNT] = {
    gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0),
    gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(2), gate(2), gate(1),
    gate(2), gate(2), gate(2), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0),
    gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0), gate(0),
};
namespace {
// Runs label_gates during start-up, after gate_lists above is set up, so each gate has its label
// before a screen is drawn.
const int gates_labelled = label_gates();
}
Slider ghost_fade_slider = {"Ghost Fade Distance", 10, 1, 0, 40, NO_RECT, 0, 0};
OptionList time_trial_abort_list = {"Backing Up Aborts Attempt", NO_YES, 2, 1, NO_RECT};
OptionList playback_mode_list = {"Playback Mode", PLAYBACK_MODES, 2, 0, NO_RECT};

const char *wanted_track;
int lineup_rotation;
const char *demo_to_play;
GrowableArray demo_list;
GrowableArray demo_names;
int chosen_series = -1;
int series_page;
int demo_page;

RaceScreenItems race_items = {
    .new_race_back = {"Back to Main Menu", NO_RECT},
    .new_race_start = {"Start", NO_RECT},
    .time_trial_back = {"Back to Main Menu", NO_RECT},
    .time_trial_start = {"Start", NO_RECT},
    .playback_back = {"Back to Main Menu", NO_RECT},
    .playback_prev = {"Prev Page", NO_RECT},
    .playback_next = {"Next Page", NO_RECT},
    .demo_rows = {},
    .series_back = {"Back to Main Menu", NO_RECT},
    .series_prev = {"Prev Page", NO_RECT},
    .series_next = {"Next Page", NO_RECT},
    .series_rows = {},
    .standings_back = {"Back to Points Series List", NO_RECT},
    .standings_enter = {"Enter Next Event", NO_RECT},
    .standings_practice = {"Practice Next Event", NO_RECT},
    .standings_reset = {"Reset Points", NO_RECT},
};

namespace {
// A short alias used only to write the rect tables and screen code below.
RaceScreenItems &r = race_items;
}

// Item order of the New Race screen: index i is menu item i in new_race_key, so back is 0, start
// 1, the five options 2..6 and gates 7..46; the null ends the table.
const WidgetRect *const new_race_rects[] = {
    &r.new_race_back.rect, &r.new_race_start.rect, &track_list.rect, &record_demo_list.rect,
    &robot_skill_list.rect, &minutes_slider.rect, &laps_slider.rect,
    &gate_lists[0].rect, &gate_lists[1].rect, &gate_lists[2].rect, &gate_lists[3].rect,
    &gate_lists[4].rect, &gate_lists[5].rect, &gate_lists[6].rect, &gate_lists[7].rect,
    &gate_lists[8].rect, &gate_lists[9].rect, &gate_lists[10].rect, &gate_lists[11].rect,
    &gate_lists[12].rect, &gate_lists[13].rect, &gate_lists[14].rect, &gate_lists[15].rect,
    &gate_lists[16].rect, &gate_lists[17].rect, &gate_lists[18].rect, &gate_lists[19].rect,
    &gate_lists[20].rect, &gate_lists[21].rect, &gate_lists[22].rect, &gate_lists[23].rect,
    &gate_lists[24].rect, &gate_lists[25].rect, &gate_lists[26].rect, &gate_lists[27].rect,
    &gate_lists[28].rect, &gate_lists[29].rect, &gate_lists[30].rect, &gate_lists[31].rect,
    &gate_lists[32].rect, &gate_lists[33].rect, &gate_lists[34].rect, &gate_lists[35].rect,
    &gate_lists[36].rect, &gate_lists[37].rect, &gate_lists[38].rect, &gate_lists[39].rect,
    nullptr,
};

// Items 0..4 of the Time Trial screen as track_menu_key numbers them.
const WidgetRect *const time_trial_rects[] = {
    &r.time_trial_back.rect, &r.time_trial_start.rect, &track_list.rect, &ghost_fade_slider.rect,
    &time_trial_abort_list.rect, nullptr,
};

#define ROW_RECTS(rows)                                                                             \
    &rows[0].rect, &rows[1].rect, &rows[2].rect, &rows[3].rect, &rows[4].rect, &rows[5].rect,      \
        &rows[6].rect, &rows[7].rect, &rows[8].rect, &rows[9].rect, &rows[10].rect, &rows[11].rect, \
        &rows[12].rect, &rows[13].rect, &rows[14].rect, &rows[15].rect, &rows[16].rect,             \
        &rows[17].rect, &rows[18].rect, &rows[19].rect

// Indexed by the menu item in demo_menu_key: back 0, mode 1, previous page 2, rows 3..22, next
// page 23.
const WidgetRect *const playback_rects[] = {
    &r.playback_back.rect, &playback_mode_list.rect, &r.playback_prev.rect, ROW_RECTS(r.demo_rows),
    &r.playback_next.rect, nullptr,
};

// Back 0, previous page 1, rows 2..21, next page 22, as series_list_key numbers them.
const WidgetRect *const series_list_rects[] = {
    &r.series_back.rect, &r.series_prev.rect, ROW_RECTS(r.series_rows), &r.series_next.rect, nullptr,
};

const WidgetRect *const standings_rects[] = {
    &r.standings_back.rect, &r.standings_enter.rect, &r.standings_practice.rect, &r.standings_reset.rect,
    nullptr,
};

// ---- lists ------------------------------------------------------------------------

void build_track_list(void)
{
    set_option_choices(&track_list, (const char *const *)track_catalogue.long_names, track_catalogue.count);
}

void sync_track_list(void)
{
    // Rebuilds only when the catalogue's name array or count differs from what the list holds, so
    // calling this before each use costs little.
    if (track_list.choices != (const char *const *)track_catalogue.long_names ||
        track_list.count != track_catalogue.count)
        build_track_list();
}

int select_track_folder(const char *folder)
{
    // A null folder selects nothing and leaves the selection as it was.
    if (!folder)
        return 0;
    sync_track_list();
    for (int i = 0; i < track_catalogue.count; i++)
        if (track_catalogue.folders[i] && !strcmp(track_catalogue.folders[i], folder)) {
            track_list.selected = i;
            return 1;
        }
    return 0;
}

const char *selected_track_folder(void)
{
    sync_track_list();
    // An empty catalogue has no selection to clamp.
    if (track_list.count <= 0)
        return nullptr;
    return track_catalogue.folders[clamp_selection(track_list.selected, track_list.count)];
}

void build_demo_list(void)
{
    // Freeing first lets a second build start empty instead of appending to the old lists.
    free_demo_list();
    if (!init_growable_array(&demo_list, sizeof(const char *)) ||
        !init_growable_array(&demo_names, sizeof(const char *)))
        fatal_out_of_memory();
    const char *const *index = build_file_index();
    for (int i = 0; index && index[i]; i++) {
        const char *name = index[i];
        // Any file under "demos/", subfolders included, qualifies when it ends in ".kzdemo".
        if (!starts_with(name, "demos/") || !ends_with(name, ".kzdemo"))
            continue;
        // The prefix check above guarantees a slash and the suffix check a dot, so neither pointer
        // is null.
        const char *slash = strrchr(name, '/');
        const char *base = slash + 1;
        const char *dot = strrchr(base, '.');
        char display[1024];
        // Shows the file name without its folder or its extension: "demos/run.kzdemo" lists as
        // "run".
        snprintf(display, sizeof display, "%.*s", (int)(dot - base), base);
        // A name that would show nothing (".kzdemo", blanks) lists as the
        // whole file name, so that its row can be seen and picked.
        if (!has_visible_byte(display))
            snprintf(display, sizeof display, "%s", base);
        // A file's name may hold any byte: a line break would draw the row
        // over the next one.
        for (char *c = display; *c; c++)
            if ((unsigned char)*c < 32 || *c == 127)
                *c = ' ';
        // Both arrays grow together, so entry i of demo_names names entry i of demo_list.
        const char **path = (const char **)append_to_growable_array(&demo_list);
        const char **shown = (const char **)append_to_growable_array(&demo_names);
        if (!path || !shown)
            fatal_out_of_memory();
        *path = intern_string(name);
        *shown = intern_string(display);
        if (debug_level)
            log_printf("%s -> %s\n", *path, *shown);
    }
    // A build that found no demo leaves both arrays freed.
    if (demo_list.count == 0)
        free_demo_list();
    // Back to the first page so the page never points past a shorter list.
    demo_page = 0;
    refill_page_rows(r.demo_rows, demo_page, demo_list.count, demo_label);
}

void free_demo_list(void)
{
    free_growable_array(&demo_list);
    free_growable_array(&demo_names);
}

// ---- New Race and Time Trial -----------------------------------------------------

// A race the menus start leaves a server and runs from its first tic: a
// pause of the race before does not carry over.
static void leave_for_menu_race(void)
{
    disconnect_from_server();
    main_loop.paused = 0;
}

namespace {

void start_new_race(int)
{
    // The int argument is unused; it is there to fit start_leaving_track's callback.
    set_menu_state(MENU_NONE);
    for (int i = 0; i < BIKE_SLOT_COUNT; i++)
        slot_kinds[i] = i < GATE_COUNT ? option_index(&gate_lists[i]) : 0;
    leave_for_menu_race();
    reset_race(slot_kinds, 0, option_index(&record_demo_list), race_length_tics(minutes_slider.value),
               (int)laps_slider.value, option_index(&robot_skill_list));
    // Rotating after reset_race means this race ran the lineup as the gates showed it, and the
    // rotated one waits on screen for the next start.
    rotate_lineup();
}

void start_time_trial(int)
{
    set_menu_state(MENU_NONE);
    leave_for_menu_race();
    // No slot kinds, no recording and no time limit are given; the lap count is TIME_TRIAL_LAPS.
    reset_race(nullptr, 0, 0, 0, TIME_TRIAL_LAPS, option_index(&robot_skill_list));
}

}  // namespace

void new_race_key(int key)
{
    // Syncing first keeps the Track list's choices matching the catalogue before any key reads
    // them.
    sync_track_list();
    // 6 + GATE_COUNT is the last item's index, the fortieth gate.
    step_menu_selection(key, 6 + GATE_COUNT);
    int item = menu_selection;
    if (item == 0) {
        if (is_item_activated(&r.new_race_back.rect, key))
            set_menu_state(MENU_MAIN);
    } else if (item == 1) {
        if (!is_item_activated(&r.new_race_start.rect, key))
            return;
        // start_new_race reads the gates and sliders when it runs, not at this key press.
        start_leaving_track(race_reset_frees_track(selected_track_folder()), LEAVING_AT_ONCE, start_new_race, 0);
    } else if (item == 2) {
        // The same key either opens the full chooser or steps through the tracks, as opens_chooser
        // decides.
        if (opens_chooser(&track_list.rect, key))
            open_chooser(&track_list, "Choose Track", set_choice_result);
        else
            handle_option_list_key(&track_list, key);
    } else if (item == 3) {
        handle_option_list_key(&record_demo_list, key);
    } else if (item == 4) {
        handle_option_list_key(&robot_skill_list, key);
    } else if (item == 5) {
        handle_slider_key(&minutes_slider, key);
    } else if (item == 6) {
        handle_slider_key(&laps_slider, key);
    } else {
        // Items 7..46 map to gates 0..39.
        handle_option_list_key(&gate_lists[item - 7], key);
    }
}

void track_menu_key(int key)
{
    sync_track_list();
    step_menu_selection(key, 4);
    int item = menu_selection;
    if (item == 0) {
        if (is_item_activated(&r.time_trial_back.rect, key))
            set_menu_state(MENU_MAIN);
    } else if (item == 1) {
        if (!is_item_activated(&r.time_trial_start.rect, key))
            return;
        // Same start path as New Race, with start_time_trial as the callback.
        start_leaving_track(race_reset_frees_track(selected_track_folder()), LEAVING_AT_ONCE, start_time_trial, 0);
    } else if (item == 2) {
        if (opens_chooser(&track_list.rect, key))
            open_chooser(&track_list, "Choose Track", set_choice_result);
        else
            handle_option_list_key(&track_list, key);
    } else if (item == 3) {
        handle_slider_key(&ghost_fade_slider, key);
    } else {
        handle_option_list_key(&time_trial_abort_list, key);
    }
}

// ---- Playback Race -----------------------------------------------------------------

namespace {

// The game path of the demo list's entry; the caller frees it.
char *demo_path(int index)
{
    const char *name = ((const char *const *)demo_list.data)[index];
    // Two extra bytes hold the '@' and the terminator: "demos/a.kzdemo" needs 16.
    size_t length = strlen(name) + 2;
    char *path = (char *)xmalloc(length);
    snprintf(path, length, "@%s", name);
    return path;
}

void play_demo(int index)
{
    char *path = demo_path(index);
    // Playback Only leaves every slot Empty, so only the demo's riders race.
    memset(slot_kinds, 0, sizeof slot_kinds);
    int record = 0;
    if (option_index(&playback_mode_list) == 1) {
        // In Race Against, the first gate set to Human chooses the player's slot; slot 0 is used
        // when no gate is Human.
        int player = 0;
        for (int i = 0; i < GATE_COUNT; i++)
            if (option_index(&gate_lists[i]) == 1) {
                player = i;
                break;
            }
        slot_kinds[player] = 1;
        record = option_index(&record_demo_list);
        // Only the file at DEFAULT_DEMO is refused for recording during playback.
        if (record && !strcmp(path, DEFAULT_DEMO)) {
            print_message("Can't record and play from same file - recording disabled");
            record = 0;
        }
    }
    set_menu_state(MENU_NONE);
    leave_for_menu_race();
    // demo_to_play points at the path only while reset_race runs and is cleared before the path is
    // freed, so it never names freed memory.
    demo_to_play = path;
    // Demo playback starts with the playback flag set, no time limit and 10 laps.
    reset_race(slot_kinds, 1, record, 0, 10, option_index(&robot_skill_list));
    demo_to_play = nullptr;
    checked_free(path);
}

}  // namespace

void demo_menu_key(int key)
{
    enum { FIRST_ROW = 3, NEXT_PAGE = 23 };
    // The rows filled on this page; skip_empty_rows is never told more than LIST_PAGE_ROWS.
    int filled = demo_list.count - demo_page * LIST_PAGE_ROWS;
    step_menu_selection(key, NEXT_PAGE);
    skip_empty_rows(key, FIRST_ROW, LIST_PAGE_ROWS, filled > LIST_PAGE_ROWS ? LIST_PAGE_ROWS : filled);
    int item = menu_selection;
    // The mode list takes every key itself, with no activation needed.
    if (item == 1) {
        handle_option_list_key(&playback_mode_list, key);
        return;
    }
    if (!is_item_activated(playback_rects[item], key))
        return;
    if (item == 0) {
        set_menu_state(MENU_MAIN);
    } else if (item == 2 || item == NEXT_PAGE) {
        int page = demo_page + (item == 2 ? -1 : 1);
        // Paging stops at the first and last pages, but the rows are refilled either way.
        if (page >= 0 && page <= last_page(demo_list.count))
            demo_page = page;
        refill_page_rows(r.demo_rows, demo_page, demo_list.count, demo_label);
    } else if (r.demo_rows[item - FIRST_ROW].label) {
        // The demo is played on its own track, one that cannot be played
        // on the chosen track.
        int index = item - FIRST_ROW + demo_page * LIST_PAGE_ROWS;
        char *path = demo_path(index);
        // The path is built here only to ask whether the track must be left; play_demo builds it
        // again when it runs.
        int leaves = demo_reset_frees_track(path);
        checked_free(path);
        start_leaving_track(leaves, LEAVING_AT_ONCE, play_demo, index);
    }
}

// ---- Points Series -----------------------------------------------------------------

namespace {

enum { SERIES_FIRST_ROW = 2, SERIES_NEXT_PAGE = 22 };

// Decides both where Up and Down may stop and which items may be activated: Back is always shown,
// Prev only after page 0, Next only before the last page, rows only with a label.
int series_item_shown(int item)
{
    if (item == 0)
        return 1;
    if (item == 1)
        return series_page > 0;
    if (item == SERIES_NEXT_PAGE)
        return series_page < last_page(series_list.count);
    return r.series_rows[item - SERIES_FIRST_ROW].label != nullptr;
}

void refill_series_rows(void)
{
    refill_page_rows(r.series_rows, series_page, series_list.count, series_label);
    // With a single page, both Prev and Next end up hidden.
    if (series_page == 0)
        hide_item_rect(&r.series_prev.rect);
    if (series_page >= last_page(series_list.count))
        hide_item_rect(&r.series_next.rect);
}

SeriesEvent *series_event(int series)
{
    // Any index outside the list, including -1 for no series, and a list with no events give null.
    if (series < 0 || series >= series_list.count || !series_list.events)
        return nullptr;
    return &series_list.events[series];
}

}  // namespace

void show_series_page(int page)
{
    // Clamps into 0..last_page: page 5 of 30 series becomes page 1.
    series_page = page < 0 ? 0 : page > last_page(series_list.count) ? last_page(series_list.count) : page;
    refill_series_rows();
}

void series_list_key(int key)
{
    // Only Up and Down move the selection here; every other key goes to the selected item.
    int step = key == menu_keys.down ? 1 : key == menu_keys.up ? -1 : 0;
    if (step) {
        // Hidden buttons and empty rows are passed over; with nothing
        // beyond, the selection stays.
        for (int item = menu_selection + step; item >= 0 && item <= SERIES_NEXT_PAGE; item += step)
            if (series_item_shown(item)) {
                menu_selection = item;
                break;
            }
        return;
    }
    int item = menu_selection;
    // A hidden or out-of-range item ignores the key, since its rect was hidden.
    if (item < 0 || item > SERIES_NEXT_PAGE || !series_item_shown(item) ||
        !is_item_activated(series_list_rects[item], key))
        return;
    if (item == 0) {
        set_menu_state(MENU_MAIN);
    } else if (item == 1 || item == SERIES_NEXT_PAGE) {
        int page = series_page + (item == 1 ? -1 : 1);
        if (page >= 0 && page <= last_page(series_list.count))
            series_page = page;
        refill_series_rows();
    } else {
        // Row 3 on page 1 chooses series 21.
        chosen_series = item - SERIES_FIRST_ROW + series_page * LIST_PAGE_ROWS;
        set_menu_state(MENU_SERIES_STANDINGS);
    }
}

namespace {

// The track of the event's next round, null when it has none to run.
const char *series_event_track(const SeriesEvent *event)
{
    // A negative rounds_played, or one at or past round_count, means there is no round left to
    // run.
    if (!event || !event->rounds || event->rounds_played < 0 || event->rounds_played >= event->round_count)
        return nullptr;
    int track = event->rounds[event->rounds_played].track;
    if (track >= 0 && track < track_catalogue.count)
        return track_catalogue.folders[track];
    // A round whose track index lies outside the catalogue runs on the track selected in the Track
    // list.
    return selected_track_folder();
}

// The chosen series' next round; its points count when counted is set.
void start_chosen_event(int counted)
{
    set_menu_state(MENU_NONE);
    SeriesEvent *event = series_event(chosen_series);
    // The round is read before starting, so expected_round names the round that started.
    int round = event ? event->rounds_played : 0;
    // Practice starts the same race but leaves current_event and expected_round as they were, so
    // its result is not tied to the series.
    if (start_series_event(chosen_series) && counted) {
        current_event = chosen_series;
        expected_round = round;
    }
}

}  // namespace

void standings_key(int key)
{
    step_menu_selection(key, 3);
    int item = menu_selection;
    // standings_rects is indexed by the item, so a key only acts on an activated button.
    if (!is_item_activated(standings_rects[item], key))
        return;
    SeriesEvent *event = series_event(chosen_series);
    if (item == 0) {
        set_menu_state(MENU_POINTS_SERIES);
        // Refilled because the series list can have changed while the standings were shown.
        refill_series_rows();
    } else if (item == 1) {
        // Entering is refused when there is no series or it is already the current event.
        if (!event || current_event == chosen_series)
            return;
        start_leaving_track(race_reset_frees_track(series_event_track(event)), LEAVING_AT_ONCE, start_chosen_event, 1);
    } else if (item == 2) {
        start_leaving_track(race_reset_frees_track(series_event_track(event)), LEAVING_AT_ONCE, start_chosen_event, 0);
    } else if (event) {
        // Cleared on disk too, or the next start reads the old rounds back.
        event->rounds_played = 0;
        write_standings(event);
    }
}

int series_gate(int j, int n)
{
    static const int WIDE_FIELD[20] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0};
    // Fields of up to 15 riders take every other slot from 6: with n = 14 they fill the even slots
    // 6..34.
    if (n <= 14)
        return 6 + 2 * j;
    // In larger fields the first 20 riders fan out from slot 10, alternating down and up to slots
    // 0..19.
    if (j < 20)
        return WIDE_FIELD[j];
    return j;   // 20..39 in order, then slots 40, 41, ...
}

int series_lineup(const SeriesEvent *event, int *kinds)
{
    if (!event || event->rounds_played >= event->round_count || event->rounds_played < 0 || !event->rounds)
        return 0;
    int n = event->rider_count;
    // n robots plus the player must fit in the slots.
    if (n < 0 || n >= BIKE_SLOT_COUNT)
        return 0;
    // Every slot not given a rider stays 0.
    memset(kinds, 0, sizeof(int) * BIKE_SLOT_COUNT);
    auto kind_of = [event, n](int rider) {
        // Riders 0..n-1 are robots whose kind adds their series number to SLOT_ROBOT_NUMBER; index
        // n is the player.
        return rider == n ? SLOT_PLAYER : SLOT_ROBOT_NUMBER + event->rider_numbers[rider];
    };
    if (event->rounds_played == 0) {
        // The first round lines riders up in slots 0..n in their own order.
        for (int i = 0; i <= n; i++)
            kinds[i] = kind_of(i);
        return 1;
    }
    const SeriesRound *previous = &event->rounds[event->rounds_played - 1];
    auto place = [previous, n](int rider) {
        int p = previous->positions[rider];
        // Places from the previous round are kept within 0..n before they are compared.
        return p < 0 ? 0 : p > n ? n : p;
    };
    // Worst place first; ties keep the riders' order.
    int order[SERIES_PLACES];
    for (int i = 0; i <= n; i++)
        order[i] = i;
    // An insertion sort that only swaps on a strictly better place, which keeps tied riders in
    // order.
    for (int i = 1; i <= n; i++)
        for (int k = i; k > 0 && place(order[k - 1]) < place(order[k]); k--) {
            int swap = order[k];
            order[k] = order[k - 1];
            order[k - 1] = swap;
        }
    // Example with n = 2 and previous places 0, 2, 1: the order is riders 1, 2, 0, who take slots
    // 6, 8 and 10.
    for (int j = 0; j <= n; j++)
        kinds[series_gate(j, n)] = kind_of(order[j]);
    return 1;
}

int start_series_event(int series)
{
    SeriesEvent *event = series_event(series);
    if (!series_lineup(event, slot_kinds))
        return 0;
    const SeriesRound *round = &event->rounds[event->rounds_played];
    // A valid round track becomes the Track list's selection.
    if (round->track >= 0 && round->track < track_catalogue.count) {
        sync_track_list();
        track_list.selected = round->track;
    }
    leave_for_menu_race();
    // The round's minutes become tics, its laps are passed as they are, and the robot skill comes
    // from the series.
    return reset_race(slot_kinds, 0, option_index(&record_demo_list),
                      race_length_tics(round->race_values[0]), round->race_values[1], event->robot_skill);
}

int compare_standings(const void *a, const void *b)
{
    const StandingsRow *x = (const StandingsRow *)a, *y = (const StandingsRow *)b;
    if (x->total != y->total)
        return x->total > y->total ? -1 : 1;
    if (x->place != y->place)
        return x->place < y->place ? -1 : 1;
    // Riders with equal totals and places stay in rider order, so the sort gives the same result
    // each time.
    return x->rider - y->rider;
}

int build_standings_rows(int series, StandingsRow *rows)
{
    const SeriesEvent *event = series_event(series);
    // rows must hold rider_count + 1 entries, one per robot plus the player.
    if (!event || event->rider_count < 0 || event->rider_count >= SERIES_PLACES)
        return 0;
    int n = event->rider_count;
    // Rounds past round_count are never summed, even when rounds_played is larger.
    int done = event->rounds_played < event->round_count ? event->rounds_played : event->round_count;
    for (int i = 0; i <= n; i++) {
        rows[i].total = 0;
        rows[i].place = 0;
        rows[i].rider = i;
        for (int k = 0; k < done; k++) {
            int place = event->rounds[k].positions[i];
            // Places outside 0..SERIES_PLACES-1 add no points.
            if (place >= 0 && place < SERIES_PLACES)
                rows[i].total += event->rounds[k].points[place];
            // place ends as the place in the last round summed, or 0 when no round is done.
            rows[i].place = place;
        }
    }
    // Example: a rider placing 0 and then 2, with those places worth 10 and 6 points, totals 16
    // with place 2.
    qsort(rows, (size_t)n + 1, sizeof *rows, compare_standings);
    return n + 1;
}
