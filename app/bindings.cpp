// Control bindings, their text form, and capturing a key or an axis range
// into a binding from the controls screen.
#include "app/bindings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/menu.h"
#include "app/shell.h"
#include "core/alloc.h"
#include "core/message.h"
#include "platform/input.h"
#include "platform/key_names.h"
#include "platform/log.h"
#include "render/render_settings.h"

namespace {

// Keeps the riding and utility binding tables, plus a menu order that every lookup and bind walks.
// A binding is text, either "(k)name" for a key or "(start,end)axis" for an axis range, and
// bind_binding_inputs turns names into key codes or owned axis handles. Capture starts in
// watch_pots, which binds every axis and records where it rests. Key events go to
// capture_binding_event, which keeps the first new key. finish_watching_pots is polled: it tracks
// each axis's furthest travel, and after a quiet spell assigns a far-moved axis or else the
// captured key.
constexpr WidgetRect NO_RECT = {-1, -1, -1, -1};

constexpr KeyBinding key(const char *label, const char *config_key, const char *name)
{
    // A default key binding with no resolved code (-1), no axis and the full 0 to 1 range.
    return KeyBinding{label, config_key, name, -1, nullptr, nullptr, 0.0f, 1.0f, NO_RECT};
}

// Capture ends only after this long with no new axis extreme and no new key.
const double CAPTURE_SETTLE_SECONDS = 0.25;
// In axis_position units (32768 raw is 1.0), an axis must travel over half of full scale from its
// start to win.
const float AXIS_WIN_DISTANCE = 0.5f;

// The axis handle watched during capture, its position when capture began, and the position
// furthest from that start so far.
struct WatchedAxis {
    const char *name;
    AxisBinding *binding;
    float start;
    float extreme;
};

WatchedAxis *watched_axes;
int watched_axis_count;
const char *captured_key_name;
int captured_key_code;
// The key last pressed while no capture ran, until its release: the key
// that picks a row. Held on, it repeats as further presses, which are no
// key pressed for the capture.
int held_key_code = -1;
// The held key that picked the row; it is ignored as a capture until released.
int start_key_code = -1;
double last_change_time;
// Far off-screen, so the first hover check always differs from the cursor.
int last_hover_x = -1000000, last_hover_y = -1000000;

float axis_position(AxisBinding *binding)
{
    // Scales the raw reading so 16384 reads 0.5.
    return (float)read_axis(binding) * (1.0f / 32768.0f);
}

// A binding owns its axis handle; null is accepted, and the handle is unbound before its memory is
// freed.
void release_axis(AxisBinding *binding)
{
    if (!binding)
        return;
    unbind_axis(binding);
    checked_free(binding);
}

// Releases the watched axes but the one kept, and forgets the list.
void end_capture(AxisBinding *kept)
{
    // The kept handle now belongs to the binding, so it must not be freed here.
    for (int i = 0; i < watched_axis_count; i++)
        if (watched_axes[i].binding != kept)
            release_axis(watched_axes[i].binding);
    checked_free(watched_axes);
    watched_axes = nullptr;
    watched_axis_count = 0;
    watched_binding = nullptr;
    captured_key_name = nullptr;
    if (debug_level)
        log_printf("Done watching pots\n");
}

}  // namespace

KeyBinding riding_bindings[RIDING_BINDING_COUNT] = {
    key("Lean Backward", "lean_backward_key", "m"),
    key("Lean Forward", "lean_forward_key", "n"),
    key("Back up", "back_up_key", "b"),
    key("Sit/Dab", "dab_key", "right ctrl"),
    key("Clutch", "clutch_key", "z"),
    key("Downshift", "downshift_key", "down"),
    key("Upshift", "upshift_key", "up"),
    key("Rear Brake", "rear_brake_key", "v"),
    key("Front Brake", "front_brake_key", "c"),
    key("Throttle", "throttle_key", "x"),
    key("Right", "right_key", "right"),
    key("Left", "left_key", "left"),
};

KeyBinding utility_bindings[UTILITY_BINDING_COUNT] = {
    key("Screenshot", "screenshot_key", "s"),
    key("Chat", "console_key", "t"),
    key("Previous Bike", "prev_key", "["),
    key("Next Bike", "next_key", "]"),
    key("Skip", "skip_key", "/"),
    key("Rewind", "rewind_key", "\\"),
    key("Step", "step_key", "."),
    key("Pause", "pause_key", "pause"),
};

// Controls-screen order; it also lists every binding that lookup, bind and unbind walk.
KeyBinding *const binding_order[BINDING_COUNT] = {
    &riding_bindings[9], &riding_bindings[8], &riding_bindings[7], &riding_bindings[11],
    &riding_bindings[10], &riding_bindings[4], &riding_bindings[6], &riding_bindings[5],
    &riding_bindings[3], &riding_bindings[2], &riding_bindings[1], &riding_bindings[0],
    &utility_bindings[7], &utility_bindings[6], &utility_bindings[5], &utility_bindings[4],
    &utility_bindings[2], &utility_bindings[3], &utility_bindings[1], &utility_bindings[0],
};

// The row under capture, or null when no capture runs.
KeyBinding *watched_binding;

namespace {

// The tables as the program starts, before "@config" or a capture names
// keys (interned) in them.
struct DefaultBindings {
    KeyBinding riding[RIDING_BINDING_COUNT];
    KeyBinding utility[UTILITY_BINDING_COUNT];
};

DefaultBindings copy_bindings(void)
{
    DefaultBindings d;
    memcpy(d.riding, riding_bindings, sizeof d.riding);
    memcpy(d.utility, utility_bindings, sizeof d.utility);
    return d;
}

// Copied during static initialisation, while the tables still hold their key() defaults with no
// axis handles.
const DefaultBindings default_bindings = copy_bindings();

}  // namespace

// Sets a binding from text, returns 0 only for a bad range, and leaves the binding unchanged in
// that case. "(0.1,0.9)joy_y" binds axis "joy_y" over 0.1 to 0.9. A leading '(' that does not
// parse as a range falls through to the key form, and empty text leaves the binding set to
// nothing.
int parse_binding(KeyBinding *binding, const char *text)
{
    text += strspn(text, " \t");
    float start = 0.0f, end = 1.0f;
    const char *axis_name = nullptr;
    const char *close = strchr(text, ')');
    if (text[0] == '(' && close && close[1] && sscanf(text, "(%f,%f)", &start, &end) == 2) {
        // The binding's value divides by the range's length.
        if (!std::isfinite(start) || !std::isfinite(end) || start == end) {
            log_printf("Binding %s: bad range \"%.60s\" ignored\n", binding->config_key, text);
            return 0;
        }
        axis_name = close + 1;
    }
    // The old axis handle is owned here, so it is released before the fields are cleared.
    release_axis(binding->axis);
    binding->axis = nullptr;
    binding->key_name = nullptr;
    // The key code stays -1 until bind_binding_inputs resolves the name.
    binding->key_code = -1;
    binding->axis_name = nullptr;
    binding->range_start = 0.0f;
    binding->range_end = 1.0f;
    if (axis_name) {
        binding->axis_name = intern_string(axis_name);
        binding->range_start = start;
        binding->range_end = end;
        return 1;
    }
    if (!strncmp(text, "(k)", 3))
        text += 3;
    if (text[0])
        binding->key_name = intern_string(text);
    return 1;
}

// A key name takes precedence over an axis. Returns 0 when the binding has neither, or when the
// text would not fit.
int format_binding(const KeyBinding *binding, char *text, int size)
{
    if (binding->key_name)
        return snprintf(text, (size_t)size, "(k)%s", binding->key_name) < size;
    if (binding->axis_name)
        return snprintf(text, (size_t)size, "(%f,%f)%s", (double)binding->range_start,
                        (double)binding->range_end, binding->axis_name) < size;
    return 0;
}

void binding_row_text(const KeyBinding *binding, char *text, int size)
{
    // The direction shown follows the sign of range_end, so a capture that moved an axis below its
    // start shows "(Negative)".
    if (binding == watched_binding)
        snprintf(text, (size_t)size, "<<PRESS A KEY>>");
    else if (binding->key_name)
        snprintf(text, (size_t)size, "%.1023s", binding->key_name);
    else if (binding->axis_name)
        snprintf(text, (size_t)size, "%.1000s %s", binding->axis_name,
                 binding->range_end >= 0.0f ? "(Positive)" : "(Negative)");
    else
        snprintf(text, (size_t)size, "None");
}

KeyBinding *find_binding_by_key(const char *config_key)
{
    for (KeyBinding *binding : binding_order)
        if (!strcmp(binding->config_key, config_key))
            return binding;
    return nullptr;
}

// Resolves each key name to a code for the window, and binds each named axis that has no handle
// yet. A key name that fails to parse keeps its previous code.
void bind_binding_inputs(GameWindow *window)
{
    for (KeyBinding *binding : binding_order) {
        int code;
        if (binding->key_name && parse_key_name(window, &code, binding->key_name)) {
            binding->key_code = code;
        } else if (binding->axis_name && !binding->axis) {
            binding->axis = bind_axis(window, binding->axis_name);
        }
    }
}

void unbind_binding_inputs(void)
{
    for (KeyBinding *binding : binding_order) {
        release_axis(binding->axis);
        binding->axis = nullptr;
    }
}

// Axes are released first, because the default copies hold no handles and would otherwise
// overwrite the only pointers to them.
void restore_default_bindings(void)
{
    unbind_binding_inputs();
    memcpy(riding_bindings, default_bindings.riding, sizeof riding_bindings);
    memcpy(utility_bindings, default_bindings.utility, sizeof utility_bindings);
}

void watch_pots(KeyBinding *binding)
{
    // Any earlier capture is cancelled, so its handles are freed before new ones are bound.
    if (watched_binding)
        cancel_watching_pots();
    captured_key_name = nullptr;
    start_key_code = held_key_code;
    last_change_time = current_time;
    watched_binding = binding;
    if (debug_level)
        log_printf("Watching pots\n");
    // The name list is null-terminated; an axis that fails to bind stays null and is skipped by
    // the checks.
    const char *const *names = get_axis_names(game_window);
    int count = 0;
    while (names[count])
        count++;
    watched_axes = count ? (WatchedAxis *)xmalloc(sizeof(WatchedAxis) * (size_t)count) : nullptr;
    watched_axis_count = count;
    for (int i = 0; i < count; i++) {
        WatchedAxis *axis = &watched_axes[i];
        axis->name = names[i];
        axis->binding = bind_axis(game_window, names[i]);
        axis->start = axis->extreme = axis->binding ? axis_position(axis->binding) : 0.0f;
        if (debug_level)
            log_printf("\t%s %s\n", names[i], axis->binding ? "Ok" : "Failed");
    }
}

void finish_watching_pots(void)
{
    if (!watched_binding)
        return;
    double now = current_time;
    for (int i = 0; i < watched_axis_count; i++) {
        WatchedAxis *axis = &watched_axes[i];
        if (!axis->binding)
            continue;
        float position = axis_position(axis->binding);
        // A new extreme restarts the settle timer, so capture waits while any axis is still
        // moving.
        if (fabsf(position - axis->start) > fabsf(axis->extreme - axis->start)) {
            axis->extreme = position;
            last_change_time = now;
        }
    }
    if (now - last_change_time <= CAPTURE_SETTLE_SECONDS)
        return;
    KeyBinding *binding = watched_binding;
    // Once settled, the first axis in list order that travelled past AXIS_WIN_DISTANCE beats a
    // captured key.
    for (int i = 0; i < watched_axis_count; i++) {
        WatchedAxis *axis = &watched_axes[i];
        if (!axis->binding || !(fabsf(axis->extreme - axis->start) > AXIS_WIN_DISTANCE))
            continue;
        float travel = axis->extreme - axis->start;
        release_axis(binding->axis);
        binding->key_name = nullptr;
        binding->key_code = -1;
        binding->axis_name = intern_string(axis->name);
        binding->axis = axis->binding;
        // Trims 1/16 of the travel from each end: a start of 0 and an extreme of -1 give a range
        // from -0.0625 to -0.9375.
        binding->range_start = axis->start + travel * (1.0f / 16.0f);
        binding->range_end = axis->start + travel * (15.0f / 16.0f);
        end_capture(axis->binding);
        return;
    }
    // With no axis winner and no key yet, capture keeps running until one arrives.
    if (captured_key_name) {
        release_axis(binding->axis);
        binding->axis = nullptr;
        binding->axis_name = nullptr;
        binding->key_name = captured_key_name;
        binding->key_code = captured_key_code;
        end_capture(nullptr);
    }
}

void cancel_watching_pots(void)
{
    if (watched_binding)
        end_capture(nullptr);
}

// Returns 1 when capture consumed the event. Outside capture it only tracks the held key.
int capture_binding_event(int code, int pressed)
{
    if (!watched_binding) {
        if (pressed)
            held_key_code = code;
        else if (code == held_key_code)
            held_key_code = -1;
        return 0;
    }
    if (!pressed) {
        // After its release, a fresh press of the starting key counts as a capture.
        if (code == start_key_code)
            start_key_code = -1;
        return 0;
    }
    if (code == start_key_code)
        return 1;
    // Esc cancels rather than binds, so the menu's escape key can never be captured.
    if (code == menu_keys.esc) {
        cancel_watching_pots();
        return 1;
    }
    // Only the first key with a non-empty name is kept; its time restarts the settle window, so
    // finish_watching_pots assigns it only after a short quiet spell.
    if (!captured_key_name) {
        const char *name = get_key_name(game_window, code);
        if (name && name[0]) {
            captured_key_name = intern_string(name);
            captured_key_code = code;
            last_change_time = current_time;
        }
    }
    return 1;
}

void hover_menu_item(void)
{
    // Skipped while capturing and while the cursor has not moved, so a still mouse never overrides
    // keyboard selection.
    if (watched_binding || (cursor_x == last_hover_x && cursor_y == last_hover_y))
        return;
    last_hover_x = cursor_x;
    last_hover_y = cursor_y;
    // Negative states and MENU_EXIT have no hover rectangles to test.
    if (menu_state < 0 || menu_state == MENU_EXIT)
        return;
    int item = find_rect_under_cursor(menu_hover_rects(menu_state));
    // A negative item means no rectangle is under the cursor, and the selection stays as it was.
    if (item >= 0)
        menu_selection = item;
}
