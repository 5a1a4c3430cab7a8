// Input devices of the game window: the device list, ids and names, axis
// bindings, the axis-name list and the cursor device.
#include "platform/input.h"

#include "core/alloc.h"
#include "platform/key_names.h"
#include "platform/log.h"
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

// ---- the device list ------------------------------------------------------------

static InputDevice *live_devices;
// Serials start at 1 and only grow, so a device that gets the address of a destroyed one still
// gets a new serial.
static uint64_t next_device_serial = 1;

// Pushes the device onto the front of the global live list and stamps it with a fresh serial,
// which bindings copy to check liveness later.
void register_live_device(InputDevice *device)
{
    device->serial = next_device_serial++;
    device->next_live = live_devices;
    live_devices = device;
}

void forget_live_device(InputDevice *device)
{
    // Walking the address of each link lets removing the head go through the same assignment as
    // removing any other entry; an absent device leaves the list untouched.
    for (InputDevice **link = &live_devices; *link; link = &(*link)->next_live)
        if (*link == device) {
            *link = device->next_live;
            return;
        }
}

// Both address and serial must match, so a binding to a freed device fails even if a new device
// now sits at the same address.
static int is_live_device(const InputDevice *device, uint64_t serial)
{
    for (const InputDevice *live = live_devices; live; live = live->next_live)
        if (live == device && live->serial == serial)
            return 1;
    return 0;
}

// New devices go to the front, so with duplicate ids or names the find functions return the most
// recently added one.
void add_input_device(GameWindow *window, InputDevice *device)
{
    device->window = window;
    device->next = window->devices;
    window->devices = device;
}

void poll_input_devices(GameWindow *window)
{
    if (!window)
        return;
    // Only devices with buttons_enabled set are polled.
    for (InputDevice *device = window->devices; device; device = device->next)
        if (device->buttons_enabled)
            device->poll(device);
}

void close_input_devices(GameWindow *window)
{
    // The first pass closes every device that still has bindings and zeroes its count, so a later
    // unbind cannot close it a second time.
    for (InputDevice *device = window->devices; device; device = device->next)
        if (device->binding_count > 0) {
            device->binding_count = 0;
            device->close(device);
        }
    while (window->devices) {
        InputDevice *device = window->devices;
        // The list head moves on before destroy, which may free the device and its next field.
        window->devices = device->next;
        device->destroy(device);
    }
}

InputDevice *find_device_by_id(GameWindow *window, int id)
{
    // Id 0 is what make_device_id returns on failure, so it never names a device.
    if (!window || id == 0)
        return nullptr;
    for (InputDevice *device = window->devices; device; device = device->next)
        if (device->id == id)
            return device;
    return nullptr;
}

InputDevice *find_device_by_name(GameWindow *window, const char *name)
{
    if (!window || !name)
        return nullptr;
    for (InputDevice *device = window->devices; device; device = device->next)
        if (strcmp(device->name, name) == 0)
            return device;
    return nullptr;
}

// ---- ids and names -----------------------------------------------------------------

int device_name_hash(const char *name)
{
    int even = 0, odd = 0;
    for (int i = 0; name[i]; i++) {
        // The cast makes bytes above 127 count as negative.
        int c = (signed char)name[i];
        if (i % 2 == 0)
            even += c;
        else
            odd += c;
    }
    // Masking to 15 bits keeps the shifted value between 0 and 0x7FFF0000, with the low 16 bits
    // always zero. For example, "ab" gives even=97 and odd=98, so 97+25088=25185, which shifts to
    // 1650524160.
    return ((even + 256 * odd) & 0x7FFF) << 16;
}

int make_device_id(GameWindow *window, const char *name)
{
    int id = device_name_hash(name);
    // Up to 0xFFFF candidates are tried before giving up with 0; an id is taken only if it is
    // nonzero and unused in this window.
    for (int tries = 0; tries < 0xFFFF; tries++) {
        if (id != 0 && !find_device_by_id(window, id))
            return id;
        // Adding in 64 bits avoids overflow, and the mask wraps the candidate back into the hash's
        // range.
        id = (int)(((int64_t)id + DEVICE_ID_STEP) & 0x7FFF0000);
    }
    return 0;
}

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
static void cut_name(char *text, size_t limit)
{
    size_t length = strlen(text);
    if (length <= limit)
        return;
    // Backs up past UTF-8 continuation bytes (10xxxxxx) so the terminator lands at the start of a
    // sequence and never inside one.
    while (limit > 0 && ((unsigned char)text[limit] & 0xC0) == 0x80)
        limit--;
    text[limit] = '\0';
}

void make_device_name(const char *instance_name, int (*name_taken)(const char *name, void *context),
                      void *context, char out[DEVICE_NAME_SIZE])
{
    // Blanks of any kind would end the name in "%63s", and '.' ends it in
    // "%63[^.]": neither may stay.
    char base[4 * DEVICE_NAME_SIZE];
    size_t length = 0;
    for (const char *c = instance_name ? instance_name : ""; *c && length < sizeof base - 1; c++)
        if (!isspace((unsigned char)*c) && *c != '.')
            base[length++] = *c;
    base[length] = '\0';
    // The filtered text may be up to four times the name size; it is cut here so that the name and
    // its null fit.
    cut_name(base, DEVICE_NAME_SIZE - 1);
    if (base[0] == '\0')
        strcpy(base, "Joystick");

    strcpy(out, base);
    // Duplicates get "#2", "#3" and so on. The loop ends only when name_taken reports the
    // candidate as free.
    for (int number = 2; name_taken(out, context); number++) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "#%d", number);
        strcpy(out, base);
        // The base is shortened by the suffix length so the suffixed name still fits; for "#2"
        // that is two bytes fewer.
        cut_name(out, DEVICE_NAME_SIZE - 1 - strlen(suffix));
        strcat(out, suffix);
    }
}

// Maps a device's entry times onto the caller's clock by subtracting an offset that only grows
// when an entry would land in the future. For example, with offset 0, entry 5000 and now 3000, the
// offset becomes 2000 and 3000 is returned; a later entry of 5100 then gives 3100.
int64_t adjust_device_stamp(InputDevice *device, int64_t entry_milliseconds,
                            int64_t now_milliseconds)
{
    int64_t t = entry_milliseconds - device->stamp_adjustment;
    if (t > now_milliseconds) {
        device->stamp_adjustment = entry_milliseconds - now_milliseconds;
        t = now_milliseconds;
    }
    return t;
}

// ---- bindings -------------------------------------------------------------------------

AxisBinding *bind_axis(GameWindow *window, const char *name)
{
    if (!name)
        return nullptr;
    // Aliases resolve first, so "cursor-x" arrives here as "cursor.axis[0]".
    name = lookup_alias(name);
    char device_name[DEVICE_NAME_SIZE];
    int axis;
    // Two forms are accepted, "dev.axis[N]" and "dev axis N". The width 63 bounds the copied name.
    if (sscanf(name, "%63[^.].axis[%d]", device_name, &axis) != 2 &&
        sscanf(name, "%63s axis %d", device_name, &axis) != 2)
        return nullptr;
    if (axis < 0)
        return nullptr;
    InputDevice *device = find_device_by_name(window, device_name);
    if (!device || axis >= device->axis_count)
        return nullptr;
    AxisBinding *binding = (AxisBinding *)checked_malloc(sizeof(AxisBinding));
    if (!binding)
        return nullptr;
    binding->device = device;
    binding->axis = axis;
    // The serial is kept so that unbind_axis and read_axis can detect a device destroyed later.
    binding->serial = device->serial;
    // A device is opened only by its first binding; if the open fails, the binding is freed and
    // the count stays at 0.
    if (device->binding_count == 0 && !device->open(device)) {
        checked_free(binding);
        return nullptr;
    }
    device->binding_count++;
    return binding;
}

// A binding whose device was destroyed with its window reads 0 and unbinds
// as nothing.
void unbind_axis(AxisBinding *binding)
{
    if (!binding || !is_live_device(binding->device, binding->serial))
        return;
    InputDevice *device = binding->device;
    // The last unbinding closes the device; a count already at 0 is left alone.
    if (device->binding_count > 0 && --device->binding_count == 0)
        device->close(device);
}

int read_axis(AxisBinding *binding)
{
    if (!binding || !is_live_device(binding->device, binding->serial))
        return 0;
    return binding->device->read_axis(binding->device, binding->axis);
}

// ---- axis names ---------------------------------------------------------------------

void add_axis_name(GameWindow *window, const char *name)
{
    // Duplicates are detected by pointer, so this relies on store_name returning the same pointer
    // for the same text.
    const char *stored = store_name(name);
    if (!stored)
        return;
    for (int i = 0; i < window->axis_name_count; i++)
        if (window->axis_names[i] == stored)
            return;
    // Room for the name and the closing null.
    if (window->axis_name_count + 2 > window->axis_name_capacity) {
        // Capacity starts at 16 and doubles.
        int capacity = window->axis_name_capacity ? window->axis_name_capacity * 2 : 16;
        const char **names =
            (const char **)checked_realloc(window->axis_names, capacity * sizeof(const char *));
        if (!names)
            return;
        window->axis_names = names;
        window->axis_name_capacity = capacity;
    }
    window->axis_names[window->axis_name_count++] = stored;
    // The list is kept null-terminated for callers of get_axis_names.
    window->axis_names[window->axis_name_count] = nullptr;
}

const char *const *get_axis_names(GameWindow *window)
{
    // Callers always get a null-terminated array, even before any name has been added.
    static const char *const no_names[] = {nullptr};
    if (!window || !window->axis_names)
        return no_names;
    return window->axis_names;
}

// ---- the cursor device ---------------------------------------------------------------

static int cursor_accept(InputDevice *)
{
    // Serves as both enable_buttons and open, so binding the cursor never fails.
    return 1;
}

static void cursor_nothing(InputDevice *)
{
}

// The pointer in the window's drawable pixels, x from the left, y from the
// top: SDL's mouse state, which it keeps from the window's own pointer
// events in the window's coordinates, so neither the window's place on the
// screen nor a stale idea of it matters.
static int cursor_read_axis(InputDevice *device, int axis)
{
    SDL_Window *sdl_window = device->window->sdl_window;
    if (!sdl_window)
        return 0;
    int x, y, width, height, pixel_width, pixel_height;
    SDL_GetMouseState(&x, &y);
    SDL_GetWindowSize(sdl_window, &width, &height);
    SDL_GL_GetDrawableSize(sdl_window, &pixel_width, &pixel_height);
    if (axis == 0)
        return width > 0 ? (int)((int64_t)x * pixel_width / width) : x;
    return height > 0 ? (int)((int64_t)y * pixel_height / height) : y;
}

static void cursor_destroy(InputDevice *device)
{
    // Leaving the live list before the free makes stale bindings read 0.
    forget_live_device(device);
    checked_free(device);
}

int cursor_device_add(GameWindow *window)
{
    InputDevice *device = (InputDevice *)checked_calloc(1, sizeof(InputDevice));
    if (!device)
        return 0;
    strcpy(device->name_text, "cursor");
    device->name = device->name_text;
    device->axis_count = 2;
    device->enable_buttons = cursor_accept;
    device->open = cursor_accept;
    device->close = cursor_nothing;
    device->poll = cursor_nothing;
    device->read_axis = cursor_read_axis;
    device->destroy = cursor_destroy;
    // The id comes from hashing "cursor", stepped past any id already in use.
    device->id = make_device_id(window, device->name);
    register_live_device(device);
    add_input_device(window, device);
    // These aliases let bind_axis accept the short names.
    voke_alias_add("cursor-x", "cursor.axis[0]");
    voke_alias_add("cursor-y", "cursor.axis[1]");
    return 1;
}
