// Sound tables and recordings: the "SOUNDTABLE" reader, the two built-in
// tables, the table list and the recording cache (both kept for the run).
#include "render/sound_table.h"

#include "core/alloc.h"
#include "core/file.h"
#include "core/message.h"
#include "platform/log.h"
#include "render/engine_sound.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Newest first: add_table pushes onto the head and find_sound_table walks from it, so built-in and
// file tables share one list and one name space.
static SoundTable *sound_tables;   // newest first

// One cached recording. The name is interned, so it outlives the caller's string, and the samples
// are owned here until free_sound_tables frees them.
struct RecordingEntry {
    const char *name;   // interned
    float *samples;
    int count;
};

// Created on the first load_recording call, with one RecordingEntry per element.
static GrowableArray recordings;

SoundCacheLimits sound_cache_limits = SOUND_CACHE_LIMITS;
// The sum of the counts of all cached recordings, checked against
// sound_cache_limits.recording_samples; free_sound_tables sets it back to 0.
static int64_t recording_samples_kept;   // of every kept recording
static int64_t table_entries_kept;       // cells and map entries of every table read

// Reads a whole file into one buffer that the caller frees. It returns nullptr with size 0 for a
// null name, a file that won't open, a failed allocation or an empty file. The buffer doubles from
// 64 KiB: a 200000-byte file grows it 65536, 131072, then 262144 (if the cap allows) and returns
// with used 200000.
uint8_t *read_sound_file(const char *name, int *size)
{
    *size = 0;
    GameFile *file = name ? file_open(name, "rb") : nullptr;
    if (!file)
        return nullptr;
    int capacity = 0, used = 0;
    uint8_t *bytes = nullptr;
    for (;;) {
        if (used == capacity) {
            // At the cap the loop stops, so a longer file comes back as its first
            // SOUND_FILE_BYTES_MAX bytes.
            if (capacity >= SOUND_FILE_BYTES_MAX)
                break;
            int grown = capacity ? capacity * 2 : 65536;
            if (grown > SOUND_FILE_BYTES_MAX)
                grown = SOUND_FILE_BYTES_MAX;
            uint8_t *larger = (uint8_t *)checked_realloc(bytes, (size_t)grown);
            if (!larger) {
                checked_free(bytes);
                file_close(file);
                return nullptr;
            }
            bytes = larger;
            capacity = grown;
        }
        // End of file and a read error both end the loop; the bytes read so far are kept.
        int got = file_read(file, bytes + used, capacity - used);
        if (got <= 0)
            break;
        used += got;
    }
    file_close(file);
    if (used == 0) {
        checked_free(bytes);
        return nullptr;
    }
    *size = used;
    return bytes;
}

// Decodes a file of signed 16-bit little-endian samples into floats in [-1, 1) and caches them by
// name. The returned pointer belongs to the cache until free_sound_tables. It returns nullptr
// (count 0) on an empty file, a full cache or a failed allocation.
const float *load_recording(const char *name, int *count)
{
    *count = 0;
    if (!recordings.data && !init_growable_array(&recordings, sizeof(RecordingEntry)))
        return nullptr;
    RecordingEntry *entries = (RecordingEntry *)recordings.data;
    // A name already loaded gives back the same samples without reading the file again.
    for (int i = 0; i < recordings.count; i++)
        if (!strcmp(entries[i].name, name)) {
            *count = entries[i].count;
            return entries[i].samples;
        }
    int size;
    uint8_t *bytes = read_sound_file(name, &size);
    int samples = size / 2;   // an odd last byte is dropped
    if (!bytes || samples == 0) {
        checked_free(bytes);
        return nullptr;
    }
    // The room left is compared rather than the sum, so a large count cannot overflow the left
    // side.
    if (samples > sound_cache_limits.recording_samples - recording_samples_kept) {
        log_printf("Recording '%s' not kept: the sound tables' recordings hold %lld samples\n", name,
                   (long long)recording_samples_kept);
        checked_free(bytes);
        return nullptr;
    }
    float *values = (float *)checked_malloc(sizeof(float) * (size_t)samples);
    // The entry is appended only once the samples are allocated, so a failure leaves no
    // half-filled entry in the cache.
    RecordingEntry *entry = values ? (RecordingEntry *)append_to_growable_array(&recordings) : nullptr;
    if (!entry) {
        checked_free(values);
        checked_free(bytes);
        return nullptr;
    }
    // Bytes 0x00 0x80 make 0x8000, which is -32768 as int16 and gives -1.0; bytes 0xFF 0x7F give
    // 32767 / 32768, about 0.99997.
    for (int i = 0; i < samples; i++)
        values[i] = (float)(int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8) / 32768.0f;
    checked_free(bytes);
    entry->name = intern_string(name);
    entry->samples = values;
    entry->count = samples;
    recording_samples_kept += samples;
    *count = samples;
    return values;
}

const SoundTable *find_sound_table(const char *name)
{
    for (SoundTable *table = sound_tables; table; table = table->next)
        if (!strcmp(table->name, name))
            return table;
    return nullptr;
}

// One block: the header, the cells, every firing map, then the name.
static SoundTable *allocate_table(const char *name, int rows, int columns, int map_entries)
{
    // One zeroed block holds the header, the cells, the firing-map ints and then the name, so a
    // single checked_free releases a table. Zeroing leaves every cell without a firing map and
    // next null.
    size_t cells = (size_t)rows * (size_t)columns;
    size_t size = sizeof(SoundTable) + cells * sizeof(SoundCell) + (size_t)map_entries * sizeof(int) +
                  strlen(name) + 1;
    SoundTable *table = (SoundTable *)checked_calloc(1, size);
    if (!table)
        return nullptr;
    table->cells = (SoundCell *)(table + 1);
    // The name goes after the map ints, at the end of the block.
    char *text = (char *)((int *)(table->cells + cells) + map_entries);
    strcpy(text, name);
    table->name = text;
    table->rows = rows;
    table->columns = columns;
    return table;
}

static int *table_maps(SoundTable *table)
{
    // The firing-map ints start right after the last of rows × columns cells.
    return (int *)(table->cells + (size_t)table->rows * table->columns);
}

static void add_table(SoundTable *table)
{
    table->next = sound_tables;
    sound_tables = table;
}

// ---- the built-in tables --------------------------------------------------------------

enum { BUILTIN_SAMPLES = 1024 };

// Static, so the built-in cells can point at it for the whole run; freeing a table never frees
// these samples.
static float builtin_samples[2][2][BUILTIN_SAMPLES];   // [four stroke?][load column]

// Each kind is built once; a later call finds it by name. The table is one row at rpm 0 with two
// load columns: column 0 holds the wave at a quarter of its amplitude, column 1 holds it at full.
// Each cell is one period with no firing map.
static const SoundTable *make_builtin_table(int four_stroke)
{
    const char *name = four_stroke ? "default_four_stroke" : "default_two_stroke";
    const SoundTable *found = find_sound_table(name);
    if (found)
        return found;
    float *full = builtin_samples[four_stroke][1];
    float *quiet = builtin_samples[four_stroke][0];
    for (int k = 0; k < BUILTIN_SAMPLES; k++) {
        // t runs 0..1 over the 1024 samples. The burst falls linearly from 1 at t = 0 to 0 at t =
        // 0.25, about sample 256.
        double t = k / 1023.0;
        double burst = t < 0.25 ? (1.0 - 4.0 * t) : 0.0;
        double value = four_stroke
                           ? 0.5 * (fabs(sin(3.0 * M_PI * t + 0.5246)) - 0.5) + sin(16.0 * M_PI * t) * burst
                           : sin(8.0 * M_PI * t) * burst;
        full[k] = (float)value;
        quiet[k] = (float)value * 0.25f;
    }
    SoundTable *table = allocate_table(name, 1, 2, 0);
    // A built-in table cannot fail to exist, so running out of memory ends the program instead of
    // returning nullptr.
    if (!table)
        fatal_out_of_memory();
    for (int column = 0; column < 2; column++) {
        SoundCell *cell = &table->cells[column];
        cell->samples = builtin_samples[four_stroke][column];
        cell->sample_count = BUILTIN_SAMPLES;
        cell->period_count = 1;
        cell->rpm = 0.0f;
        cell->load = (float)column;
    }
    add_table(table);
    return table;
}

const SoundTable *four_stroke_sound_table(void)
{
    return make_builtin_table(1);
}

const SoundTable *two_stroke_sound_table(void)
{
    return make_builtin_table(0);
}

// ---- the table reader -------------------------------------------------------------------

struct CellRead {
    SoundCell cell;
    // The maps of all cells are gathered in one list while reading; this index places the cell's
    // map both in that list and in the table's int block.
    int map_first;   // index of its map in the shared map list
};

// A float field of the file: 1 and the value when it reads and is finite.
static int read_finite(GameFile *file, float *value)
{
    // The leading space skips whitespace; an infinity or NaN counts as a failed read.
    return file_scanf(file, " %f", value) == 1 && std::isfinite(*value);
}

// The format is "SOUNDTABLE rows columns", then rows rpm values and columns load values. Each cell
// follows in row-major order as firing-map ints ended by -1, a period count and a recording name.
// Cells are read into temporaries and copied into the table only once every one has read.
static SoundTable *read_sound_table(const char *name)
{
    GameFile *file = file_open(name, "rb");
    if (!file)
        return nullptr;
    int rows = 0, columns = 0;
    float rpm[SOUND_TABLE_SIDE_MAX], loads[SOUND_TABLE_SIDE_MAX];
    CellRead *cells = nullptr;
    GrowableArray maps = {};
    SoundTable *table = nullptr;
    int ok = file_scanf(file, "SOUNDTABLE %d %d", &rows, &columns) == 2 && rows >= 1 &&
             rows <= SOUND_TABLE_SIDE_MAX && columns >= 1 && columns <= SOUND_TABLE_SIDE_MAX;
    for (int r = 0; ok && r < rows; r++)
        ok = read_finite(file, &rpm[r]);
    for (int c = 0; ok && c < columns; c++)
        ok = read_finite(file, &loads[c]);
    // The cells and map entries this table may add to the cache.
    int64_t room = sound_cache_limits.table_entries - table_entries_kept - (int64_t)rows * columns;
    // room is what remains after this table's cells; the map entries are then counted against it.
    if (ok && room < 0) {
        print_message("Sound tables full");
        ok = 0;
    }
    if (ok) {
        cells = (CellRead *)checked_calloc((size_t)rows * columns, sizeof(CellRead));
        ok = cells && init_growable_array(&maps, sizeof(int));
    }

    char text[160];
    for (int r = 0; ok && r < rows; r++)
        for (int c = 0; ok && c < columns; c++) {
            CellRead *read = &cells[r * columns + c];
            // It is set before the entries are read, so each cell's map is a contiguous run of the
            // shared list.
            read->map_first = maps.count;
            for (;;) {
                int entry;
                // A missing -1 before the end of the file, or more than FIRING_MAP_MAX entries,
                // rejects the whole table.
                if (file_scanf(file, " %d", &entry) != 1 ||
                    read->cell.firing_map_length >= FIRING_MAP_MAX) {
                    snprintf(text, sizeof text, "(%d, %d) Bad remap entry", r, c);
                    print_message(text);
                    ok = 0;
                    break;
                }
                if (entry == -1)
                    break;
                if (maps.count >= room) {
                    snprintf(text, sizeof text, "(%d, %d) Sound tables full", r, c);
                    print_message(text);
                    ok = 0;
                    break;
                }
                int *slot = (int *)append_to_growable_array(&maps);
                if (!slot) {
                    ok = 0;
                    break;
                }
                *slot = entry;
                read->cell.firing_map_length++;
            }
            if (!ok)
                break;
            float periods = 0.0f;
            char recording[1024] = "";
            // %1023s leaves room for the terminator in the 1024-byte buffer.
            int fields = file_scanf(file, " %f %1023s", &periods, recording);
            int count = 0;
            const float *samples = fields == 2 ? load_recording(recording, &count) : nullptr;
            // A period count outside 1..N cannot divide the recording.
            if (!samples || !(periods >= 1.0f && periods <= (float)count)) {
                char line[600];
                snprintf(line, sizeof line, "(%d, %d) Error reading '%.512s'", r, c, recording);
                print_message(line);
                ok = 0;
                break;
            }
            read->cell.samples = samples;
            read->cell.sample_count = count;
            // The period count is truncated: 2.7 reads as 2.
            read->cell.period_count = (int)periods;
            read->cell.rpm = rpm[r];
            read->cell.load = loads[c];
        }
    file_close(file);

    // On any failure table stays null and nothing is added to the entry count. Recordings loaded
    // for earlier cells stay cached.
    if (ok)
        table = allocate_table(name, rows, columns, maps.count);
    if (table) {
        table_entries_kept += (int64_t)rows * columns + maps.count;
        int *map_store = table_maps(table);
        const int *entries = (const int *)maps.data;
        for (int i = 0; i < rows * columns; i++) {
            SoundCell *cell = &table->cells[i];
            *cell = cells[i].cell;
            int p = cell->period_count;
            if (cell->firing_map_length > 0) {
                int *map = map_store + cells[i].map_first;
                for (int k = 0; k < cell->firing_map_length; k++)
                    map[k] = ((entries[cells[i].map_first + k] % p) + p) % p;
                cell->firing_map = map;
            }
        }
    }
    checked_free(cells);
    free_growable_array(&maps);
    return table;
}

// Tables are cached by name. A failure prints a message, returns nullptr and adds nothing to the
// list.
const SoundTable *load_sound_table(const char *name)
{
    const SoundTable *found = find_sound_table(name);
    if (found)
        return found;
    SoundTable *table = read_sound_table(name);
    if (!table) {
        char line[600];
        snprintf(line, sizeof line, "Error reading '%.512s'", name);
        print_message(line);
        return nullptr;
    }
    add_table(table);
    return table;
}

void free_sound_tables(void)
{
    // The engine sound forgets its tables before their blocks are freed.
    forget_engine_sound_tables();
    // Built-in tables are freed like the rest, though their samples are static, so the next
    // built-in call builds them again.
    while (sound_tables) {
        SoundTable *next = sound_tables->next;
        checked_free(sound_tables);
        sound_tables = next;
    }
    RecordingEntry *entries = (RecordingEntry *)recordings.data;
    for (int i = 0; i < recordings.count; i++)
        checked_free(entries[i].samples);
    free_growable_array(&recordings);
    recording_samples_kept = 0;
    table_entries_kept = 0;
}
