// Camera keyframes and their files, the recording's demo name and the
// track information file, for the console's commands.
#include "net/camera_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/bike_setup.h"
#include "app/graphics_settings.h"
#include "app/key_value_file.h"
#include "core/file.h"
#include "core/message.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/race_state.h"
#include "track/timing.h"
#include "track/track.h"

// Keeps the keyframe camera's keys in one growable array sorted by tic, with keys of one tic in
// the order they came, and moves them to and from text files under "@keycam/". make_camera_key
// turns a camera record into a key, insert_camera_key places it by shifting later keys up, and
// delete_camera_key drops the key nearest a tic. The file side goes line by line through
// write_key_lines and parse_camera_key_line. The array is created on the first insert or read, and
// freed by clear_camera_keys. name_demo checks and stores the recording's demo name, and
// save_track_info writes the loaded track's key=value info file.
GrowableArray camera_keys;
int keycam_mode;

// KEY_LINE_MAX is the buffer for one key file line as file_gets reads it; DEMO_NAME_LIMIT bounds
// the typed demo name, with 8 more bytes kept for ".kzdemo" and its terminator.
enum { KEY_LINE_MAX = 512, DEMO_NAME_LIMIT = 1024 };

void make_camera_key(const CameraRecord *camera, float fov, int tic, CameraKey *key)
{
    // The orientation is the product of a yaw rotation about y and a pitch rotation about x, each
    // built from its half angle. Yaw 0 and pitch 0 give (0, 0, 0, 1), the identity; yaw pi and
    // pitch 0 give about (0, 1, 0, 0).
    double y = camera->yaw * 0.5, p = camera->pitch * 0.5;
    key->position[0] = camera->x;
    key->position[1] = camera->y;
    key->position[2] = camera->z;
    key->orientation[0] = (float)(cos(y) * sin(p));
    key->orientation[1] = (float)(sin(y) * cos(p));
    key->orientation[2] = (float)(-sin(y) * sin(p));
    key->orientation[3] = (float)(cos(y) * cos(p));
    key->fov = fov;
    key->tic = tic;
}

// The new slot is appended at the end, and every key with a strictly later tic shifts up one
// place. For example, with tics 0, 10, 10, 20, inserting tic 10 moves the 20 up and stops at the
// second 10, so the new key lands at index 3, after both.
int insert_camera_key(const CameraKey *key)
{
    // The array is created on the first insert; the function returns 0 when creating or growing it
    // fails, and the list is left as it was.
    if (!camera_keys.data && !init_growable_array(&camera_keys, sizeof(CameraKey)))
        return 0;
    if (!append_to_growable_array(&camera_keys))
        return 0;
    CameraKey *keys = (CameraKey *)camera_keys.data;
    int at = camera_keys.count - 1;
    while (at > 0 && keys[at - 1].tic > key->tic) {
        keys[at] = keys[at - 1];
        at--;
    }
    keys[at] = *key;
    return 1;
}

void clear_camera_keys(void)
{
    free_growable_array(&camera_keys);
}

static void remove_camera_key(int index)
{
    CameraKey *keys = (CameraKey *)camera_keys.data;
    // memmove because source and target overlap; removing the last index moves zero bytes.
    memmove(keys + index, keys + index + 1, sizeof(CameraKey) * (size_t)(camera_keys.count - index - 1));
    camera_keys.count--;
}

// after ends at the first key whose tic is later than the given tic. With keys at 10 and 30, tic
// 20 is a tie and removes 10, while tic 25 removes 30. A key exactly at the tic gives before_gap
// 0, so that key goes, the last one if several share the tic.
void delete_camera_key(int tic)
{
    if (camera_keys.count < 2) {
        clear_camera_keys();
        return;
    }
    const CameraKey *keys = (const CameraKey *)camera_keys.data;
    int after = 0;
    while (after < camera_keys.count && keys[after].tic <= tic)
        after++;
    // Every key lies at or before the tic, so the last key is the nearest one.
    if (after == camera_keys.count) {
        remove_camera_key(camera_keys.count - 1);
    } else if (after == 0) {
        remove_camera_key(0);
    } else {
        // The nearer of the two around the tic; the earlier on a tie.
        long long before_gap = (long long)tic - keys[after - 1].tic;
        // Both gaps are taken in long long, so tics far apart on either side of zero cannot
        // overflow int.
        long long after_gap = (long long)keys[after].tic - tic;
        remove_camera_key(after_gap < before_gap ? after : after - 1);
    }
}

int add_camera_key(void)
{
    CameraKey key;
    make_camera_key(&free_camera, (float)fov_slider.value, current_tic, &key);
    return insert_camera_key(&key);
}

// strtod skips leading blanks and reads one number. *p advances only on success, so a failed read
// leaves the position alone. The 3.0e38 bound keeps the cast to float finite, since float tops out
// near 3.4e38.
static int read_float(const char **p, float *value)
{
    char *end;
    double v = strtod(*p, &end);
    if (end == *p || !std::isfinite(v) || fabs(v) > 3.0e38)
        return 0;
    *value = (float)v;
    *p = end;
    return 1;
}

// A line holds eight floats (position x y z, quaternion x y z w, fov) followed by an integer tic
// in plus or minus 2^30. Text after the tic is ignored. "1 2 3 0 0 0 1 60 128" gives a key at tic
// 128 with fov 60.
int parse_camera_key_line(const char *line, CameraKey *key)
{
    const char *p = line;
    float values[8];
    for (float &v : values)
        if (!read_float(&p, &v))
            return 0;
    char *end;
    long tic = strtol(p, &end, 10);
    if (end == p || tic < -(1L << 30) || tic > (1L << 30))
        return 0;
    memcpy(key->position, values, sizeof key->position);
    memcpy(key->orientation, values + 3, sizeof key->orientation);
    key->fov = values[7];
    key->tic = (int)tic;
    return 1;
}

// "@keycam/" + the name without the blanks around it; 0 for a name that is
// empty or not a plain file name.
static int key_file_path(const char *name, char *path, size_t size)
{
    while (*name == ' ' || *name == '\t')
        name++;
    char trimmed[SETUP_NAME_LENGTH + 2];
    size_t n = strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r' || name[n - 1] == '\n'))
        n--;
    // A name longer than SETUP_NAME_LENGTH + 1 characters is rejected rather than cut, so two long
    // names can never end up as the same file.
    if (n == 0 || n >= sizeof trimmed)
        return 0;
    memcpy(trimmed, name, n);
    trimmed[n] = '\0';
    return build_folder_path("@keycam/", trimmed, path, size);
}

// This is the callback for replace_key_value_file: one line per key, in the field order
// parse_camera_key_line reads. It stops with 0 at the first failed write.
static int write_key_lines(GameFile *file)
{
    const CameraKey *keys = (const CameraKey *)camera_keys.data;
    for (int i = 0; i < camera_keys.count; i++) {
        const CameraKey *k = &keys[i];
        if (file_printf(file, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.2f %d\n", k->position[0], k->position[1],
                        k->position[2], k->orientation[0], k->orientation[1], k->orientation[2],
                        k->orientation[3], k->fov, k->tic) < 0)
            return 0;
    }
    return 1;
}

int write_camera_keys(const char *name)
{
    char path[96];
    if (!key_file_path(name, path, sizeof path))
        return 0;
    return replace_key_value_file(path, write_key_lines);
}

// The path is checked and the file opened before anything is cleared, so a bad name or a missing
// file keeps the current keys. Keys read before a bad line stay in the list even though 0 is
// returned.
int read_camera_keys(const char *name)
{
    char path[96];
    if (!key_file_path(name, path, sizeof path))
        return 0;
    GameFile *file = file_open(path, "rb");
    if (!file)
        return 0;
    clear_camera_keys();
    if (!init_growable_array(&camera_keys, sizeof(CameraKey))) {
        file_close(file);
        return 0;
    }
    char line[KEY_LINE_MAX];
    int ok = 1;
    while (file_gets(file, line, sizeof line)) {
        // The check comes before parsing: a file of exactly CAMERA_KEYS_MAX lines loads, and any
        // further line fails the read.
        if (camera_keys.count >= CAMERA_KEYS_MAX) {
            log_printf("'%s' holds more than %d camera keys\n", path, CAMERA_KEYS_MAX);
            ok = 0;
            break;
        }
        CameraKey key, *slot;
        if (!parse_camera_key_line(line, &key) ||
            !(slot = (CameraKey *)append_to_growable_array(&camera_keys))) {
            ok = 0;
            break;
        }
        *slot = key;
    }
    file_close(file);
    // In tic order, keys of one tic in the file's order: as inserting them
    // one by one would leave them, without moving the list for each key of
    // a file written backwards.
    CameraKey *keys = (CameraKey *)camera_keys.data;
    std::stable_sort(keys, keys + camera_keys.count,
                     [](const CameraKey &a, const CameraKey &b) { return a.tic < b.tic; });
    return ok;
}

// Works only while a demo is being recorded and none is playing. Leading blanks are skipped and
// the name ends at the first blank, so "  run1 extra" becomes "run1.kzdemo".
int name_demo(const char *text)
{
    if (!demo_record_file || demo_play_file) {
        print_message("Not currently recording a demo");
        return 0;
    }
    while (*text == ' ' || *text == '\t')
        text++;
    size_t n = strcspn(text, " \t\r\n");
    // The check on n + 8 keeps the typed part plus the suffix inside name[]; the tighter limit on
    // the setup name's length follows below.
    if (n + 8 > DEMO_NAME_LIMIT) {
        print_message("Name too long");
        return 0;
    }
    static const char SUFFIX[] = ".kzdemo";
    size_t suffix = sizeof SUFFIX - 1;
    int has_suffix = n >= suffix && !memcmp(text + n - suffix, SUFFIX, suffix);
    char name[DEMO_NAME_LIMIT + 8];
    snprintf(name, sizeof name, "%.*s%s", (int)n, text, has_suffix ? "" : SUFFIX);
    // The recording is renamed to it in "@demos/": plain names of a
    // setup's length only.
    if (strlen(name) > SETUP_NAME_LENGTH) {
        print_message("Name too long");
        return 0;
    }
    char path[96];
    if (!build_folder_path("@demos/", name, path, sizeof path)) {
        print_message("Demo name must be a plain file name");
        return 0;
    }
    // The demo name is copied into demo_name, cut to that buffer's size.
    snprintf(demo_name, sizeof demo_name, "%.*s", (int)sizeof demo_name - 1, name);
    print_message("Demo name updated");
    return 1;
}

// The long name comes from the catalogue entry whose folder matches; the loop does not stop early,
// so with several matches the last one is used. Without a match the folder itself is written. The
// && chain stops writing at the first failure, and the hash goes out as 20 bytes in 40 hex digits.
static int write_track_info(GameFile *file)
{
    const char *folder = current_track.folder;
    const char *long_name = folder;
    for (int i = 0; i < track_catalogue.count; i++)
        if (track_catalogue.folders[i] && !strcmp(track_catalogue.folders[i], folder) &&
            track_catalogue.long_names[i])
            long_name = track_catalogue.long_names[i];
    int ok = file_printf(file, "dir=%s\n", folder) >= 0 && file_printf(file, "longname=%s\n", long_name) >= 0 &&
             file_printf(file, "firstlap=%d\n", lap_gate_list.first_lap_count) >= 0 &&
             file_printf(file, "normallap=%d\n", lap_gate_list.normal_lap_count) >= 0 &&
             file_printf(file, "gatecount=%d\n", timing_gate_count) >= 0 && file_puts(file, "hash=") >= 0;
    for (int i = 0; ok && i < 20; i++)
        ok = file_printf(file, "%02x", current_track.digest[i]) >= 0;
    return ok && file_puts(file, "\n") >= 0;
}

int save_track_info(void)
{
    // There is nothing to describe without a loaded terrain and a track folder.
    if (!current_terrain || !current_track.folder)
        return 0;
    char *path = track_file_path(".trackinfo");
    int ok = replace_key_value_file(path, write_track_info);
    // The path from track_file_path is released with checked_free whatever the write's outcome.
    checked_free(path);
    if (ok) {
        char text[320];
        // %.250s keeps the message within text[320].
        snprintf(text, sizeof text, "Track info saved to %.250s.trackinfo", current_track.folder);
        print_message(text);
    }
    return ok;
}
