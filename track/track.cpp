// Loading the current track folder into a playable track, with the digest
// that identifies its content, and freeing it again.
#include "track/track.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "app/loading.h"
#include "app/shell.h"
#include "app/track_settings.h"
#include "bike/particles.h"
#include "bike/shape.h"
#include "core/digest.h"
#include "core/file.h"
#include "editor/editor.h"
#include "platform/log.h"
#include "race/lap_pool.h"
#include "render/texture.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/timing.h"

// Loads the track named by the current folder into global state and frees it again, while
// computing a RIPEMD-160 digest that identifies the track's content. set_track_folder must name a
// folder before load_track runs. load_track then resolves the long name, refills the object
// tables, terrain, gates, flaggers, billboards, statues, map and cameras, and digests the terrain
// files, timing gates, statues file and statue shapes in that order. The terrain files are hashed
// on a side thread while the terrain itself loads, and that thread is joined before the digest is
// touched again. free_track releases what a load built and zeroes the counters for the next load.
CurrentTrack current_track;
Terrain track_terrain;

static char *copy_string(const char *text)
{
    // One extra byte holds the terminator; text must not be null.
    char *copy = (char *)xmalloc(strlen(text) + 1);
    strcpy(copy, text);
    return copy;
}

void set_track_folder(const char *folder)
{
    // The old copy is released before the new one is stored; a null folder leaves none, and
    // load_track then returns 0.
    checked_free(current_track.folder);
    current_track.folder = folder ? copy_string(folder) : nullptr;
}

char *track_file_path(const char *suffix)
{
    const char *folder = current_track.folder ? current_track.folder : "";
    // The two extra bytes are the leading '@' and the terminator: folder "hills" with suffix
    // "/statues" needs 5+8+2 = 15 bytes for "@hills/statues". The caller owns and frees the
    // result.
    char *path = (char *)xmalloc(strlen(folder) + strlen(suffix) + 2);
    sprintf(path, "@%s%s", folder, suffix);
    return path;
}

static void clear_track_names(void)
{
    checked_free(current_track.folder);
    checked_free(current_track.long_name);
    // Both pointers are nulled so neither dangles after the free.
    current_track.folder = nullptr;
    current_track.long_name = nullptr;
}

// Feeds the rest of an open file to the digest in reads of up to 1024 bytes.
static void digest_open_file(Ripemd160Context *digest, GameFile *file)
{
    uint8_t buffer[1024];
    int n;
    // Stops at the first read that returns zero or less, so a read error simply ends the input.
    while ((n = file_read(file, buffer, sizeof buffer)) > 0)
        ripemd160_update(digest, buffer, n);
}

// Feeds a whole file to the digest; a file that does not open is passed over.
static void digest_file(Ripemd160Context *digest, const char *path)
{
    GameFile *file = file_open(path, "rb");
    if (!file)
        return;
    digest_open_file(digest, file);
    file_close(file);
}

static void digest_track_file(Ripemd160Context *digest, const char *suffix)
{
    // A missing track file adds nothing to the digest, so tracks lacking it still get a digest.
    char *path = track_file_path(suffix);
    digest_file(digest, path);
    checked_free(path);
}

static void show_scanning(void)
{
    show_loading_spinner("Scanning");
}

// The terrain files go into the digest on a thread beside the terrain load:
// they are opened here and read there in order; nothing else touches the
// digest until the thread is joined.
enum { TERRAIN_DIGEST_FILES = 5 };
struct TerrainDigest {
    Ripemd160Context *digest;
    GameFile *files[TERRAIN_DIGEST_FILES];   // null for a file that did not open
    pthread_t thread;
    // Nonzero only when the thread was really created, so the join happens only then.
    int started;
};
static TerrainDigest terrain_digest;

static void *digest_terrain_files(void *)
{
    // Files are read in array order, so the digest is the same whether this runs on the thread or
    // inline.
    for (GameFile *file : terrain_digest.files)
        if (file)
            digest_open_file(terrain_digest.digest, file);
    return nullptr;
}

static void start_terrain_digest(Ripemd160Context *digest)
{
    static const char *const names[TERRAIN_DIGEST_FILES] = {"/terrain.hf", "/terrain.png", "/texturelist",
                                                            "/tilemap", "/tileinfo"};
    terrain_digest.digest = digest;
    // All files are opened here on the calling thread, with the spinner advanced between opens;
    // only the reading is moved to the thread.
    for (int i = 0; i < TERRAIN_DIGEST_FILES; i++) {
        show_scanning();
        char *path = track_file_path(names[i]);
        terrain_digest.files[i] = file_open(path, "rb");
        checked_free(path);
    }
    terrain_digest.started = pthread_create(&terrain_digest.thread, nullptr, digest_terrain_files, nullptr) == 0;
    // If the thread cannot be created, the files are digested inline and the result is unchanged.
    if (!terrain_digest.started)
        digest_terrain_files(nullptr);
}

static void finish_terrain_digest(void)
{
    // Must run before the digest is used again or the stack context it points into goes away.
    if (terrain_digest.started)
        pthread_join(terrain_digest.thread, nullptr);
    terrain_digest.started = 0;
    for (GameFile *&file : terrain_digest.files) {
        file_close(file);
        // Slots are nulled so a later call does not close the same file twice.
        file = nullptr;
    }
}

static void show_billboards_progress(void)
{
    show_loading_spinner("Loading billboards");
}

static void show_statues_progress(void)
{
    show_loading_spinner("Loading statues");
}

static void log_texture_memory(const char *when)
{
    if (verbose_setting)
        log_printf("%lu bytes texture memory used after %s\n", (unsigned long)texture_memory_used, when);
}

// Each distinct shape file of the statues, in table order, fed whole once.
static void digest_statue_shapes(Ripemd160Context *digest)
{
    for (int i = 0; i < statue_table.count; i++) {
        const char *name = get_shape_name(get_statue(i)->shape);
        if (!name)
            continue;
        int seen = 0;
        // Statue i is fed only if no earlier statue names the same shape: shapes A, B, A feed A
        // then B.
        for (int j = 0; j < i && !seen; j++) {
            const char *earlier = get_shape_name(get_statue(j)->shape);
            seen = earlier && !strcmp(earlier, name);
        }
        if (!seen)
            digest_file(digest, name);
    }
}

static void make_tables(void)
{
    // Normally free_track has emptied these; a second load must not leak.
    for (int i = 0; i < statue_table.count; i++)
        free_statue(get_statue(i));
    free_growable_array(&billboard_draw_slots);
    free_billboard_names();
    free_growable_array(&billboard_table);
    free_growable_array(&statue_table);
    free_growable_array(&flagger_list);
    init_growable_array(&billboard_draw_slots, sizeof(int32_t));
    init_growable_array(&billboard_table, sizeof(Billboard));
    init_growable_array(&statue_table, sizeof(Statue));
    init_growable_array(&flagger_list, sizeof(Flagger));
    create_object_grid();
}

int load_track(void)
{
    // Returns 1 on success, 0 when no folder is set or the terrain fails to load.
    if (!current_track.folder)
        return 0;
    checked_free(current_track.long_name);
    // Falls back to the folder name when the catalogue has no entry for it.
    const char *long_name = current_track.folder;
    for (int i = 0; i < track_catalogue.count; i++)
        if (!strcmp(track_catalogue.folders[i], current_track.folder)) {
            long_name = track_catalogue.long_names[i];
            break;
        }
    current_track.long_name = copy_string(long_name);

    // Feed order is terrain files, timing gates, statues file, statue shapes; changing it changes
    // every track's digest.
    Ripemd160Context digest;
    ripemd160_init(&digest);
    make_tables();
    show_loading_step("Scanning");
    start_terrain_digest(&digest);
    show_loading_done("Scanning");
    char *folder = track_file_path("");
    if (verbose_setting)
        log_printf("Loading '%s'\n", folder);

    char *path = track_file_path("/lighting");
    read_lighting(path);
    checked_free(path);

    if (!load_terrain(&track_terrain, folder, terrain_texture_mode_setting)) {
        // The thread writes into the local digest, so it is joined before returning; the names are
        // cleared too.
        finish_terrain_digest();
        checked_free(folder);
        clear_track_names();
        return 0;
    }
    checked_free(folder);
    current_terrain = &track_terrain;
    log_texture_memory("hf creation");

    // The thread is joined here, before anything else is fed, so the timing gates follow all
    // terrain bytes.
    finish_terrain_digest();
    digest_track_file(&digest, "/timing_gates");
    path = track_file_path("/timing_gates");
    read_timing_gates(path);
    checked_free(path);

    // Particle billboards are reserved ahead of the file billboards; their first index goes to
    // reset_particles.
    int first_particle = billboard_table.count;
    for (int i = 0; i < PARTICLE_COUNT; i++)
        add_billboard(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, nullptr);
    reset_particles(first_particle);

    show_loading_step("Loading flaggers");
    path = track_file_path("/flaggers");
    read_flaggers(path);
    checked_free(path);
    show_loading_done("Loading flaggers");
    log_texture_memory("flagger creation");

    // These mark where the entries read from the billboards and statues files begin, after the
    // particles and flaggers.
    statue_file_start = statue_table.count;
    billboard_file_start = billboard_table.count;

    path = track_file_path("/billboards");
    GameFile *file = file_open(path, "rb");
    checked_free(path);
    if (file) {
        show_loading_step("Loading billboards");
        read_billboards(file, show_billboards_progress);
        show_loading_done("Loading billboards");
        file_close(file);
    }
    log_texture_memory("billboard creation");

    // The statues file is digested, but the billboards file above is not.
    digest_track_file(&digest, "/statues");
    path = track_file_path("/statues");
    file = file_open(path, "rb");
    checked_free(path);
    if (file) {
        show_loading_step("Loading statues");
        read_statues(file, show_statues_progress);
        show_loading_done("Loading statues");
        file_close(file);
    }

    show_loading_step("Loading map");
    log_texture_memory("statue creation");
    path = track_file_path("/map.png");
    current_track.map_texture = load_texture(path);
    checked_free(path);
    show_loading_done("Loading map");

    rebuild_object_grid();
    if (editor_on)
        read_edinfo(editor_state, &track_terrain);
    // Statue shapes can only be digested after read_statues has filled the table.
    digest_statue_shapes(&digest);
    ripemd160_final(&digest);
    // Only the finished digest is kept; the context was on the stack.
    memcpy(current_track.digest, digest.digest, sizeof current_track.digest);

    // Cameras are read after the digest is final and do not affect it.
    path = track_file_path("/cameras");
    read_cameras(path);
    checked_free(path);
    return 1;
}

void free_track(void)
{
    log_printf("Deallocating track\n");
    // Editor data exists only when the editor is on.
    if (editor_on)
        free_editor_data();
    // The swatch remembers its tile image by address, which the next
    // track's images may take whether or not the editor was on.
    forget_tile_swatch();
    // Lap state goes before the object grid and tables it may refer to.
    free_lap_pool();
    free_object_grid();
    for (int i = 0; i < statue_table.count; i++)
        free_statue(get_statue(i));
    free_flare_list();
    free_growable_array(&statue_table);
    free_billboard_names();
    free_growable_array(&billboard_table);
    free_growable_array(&billboard_draw_slots);
    free_growable_array(&flagger_list);
    // The counters are zeroed so the next load starts from empty tables and gates.
    statue_file_start = billboard_file_start = 0;
    start_gate_count = 0;
    timing_gate_count = 0;
    lap_gate_list.first_lap_count = lap_gate_list.normal_lap_count = 0;
    lap_gate_list.first_lap_timing = lap_gate_list.normal_lap_timing = 0;
    reset_particles(-1 - PARTICLE_COUNT);
    free_terrain(&track_terrain);
    // The handle is cleared but the map texture is not released here.
    current_track.map_texture = 0;
    log_printf("Finished deallocating track\n");
}
