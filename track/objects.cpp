// Statues and billboards: creation, placement on the ground, the two tables
// and the "statues" and "billboards" files.
#include "track/objects.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/shape.h"
#include "core/file.h"
#include "core/game_file.h"
#include "core/message.h"
#include "render/model.h"
#include "render/render_settings.h"
#include "render/texture.h"
#include "track/record_bounds.h"
#include "track/terrain.h"
#include "track/track.h"

// Statue records, set up on the first add_statue. The writer saves only the entries from
// statue_file_start on.
GrowableArray statue_table;
// Index of the first statue that write_statues saves; entries below it are never written to
// "statues".
int statue_file_start;
// Billboard records, set up on the first add_billboard. The writer saves only the entries from
// billboard_file_start on.
GrowableArray billboard_table;
int billboard_file_start;
// Grows by two int32 entries with each billboard added and shrinks by two with each removed, so
// its count stays twice billboard_table's.
GrowableArray billboard_draw_slots;

Statue *get_statue(int index)
{
    // Negative indices and indices at or past count, including every index of an empty table, give
    // nullptr.
    if (index < 0 || index >= statue_table.count)
        return nullptr;
    return (Statue *)statue_table.data + index;
}

Billboard *get_billboard(int index)
{
    if (index < 0 || index >= billboard_table.count)
        return nullptr;
    return (Billboard *)billboard_table.data + index;
}

static float ground_height(float x, float z)
{
    // With no current terrain or no height array the ground is flat at 0, so an object's y is just
    // its height offset.
    const Terrain *terrain = current_terrain;
    return terrain && terrain->heights ? sample_ground_height(terrain, x, z) : 0.0f;
}

// Replaces the trailing `tail` of name with suffix and loads that file. Example: "rock.png",
// ".png", "_norm.png" loads "rock_norm.png". It returns 0 without loading when name does not end
// in tail.
int load_texture_variant(const char *name, const char *tail, const char *suffix)
{
    size_t length = strlen(name), tail_length = strlen(tail);
    // The length test comes first so that name + length - tail_length never points before name.
    if (tail_length > length || strcmp(name + length - tail_length, tail))
        return 0;
    // Room for the part of name kept, the suffix and the terminator.
    char *variant = (char *)xmalloc(length - tail_length + strlen(suffix) + 1);
    memcpy(variant, name, length - tail_length);
    strcpy(variant + length - tail_length, suffix);
    int texture = load_texture(variant);
    checked_free(variant);
    return texture;
}

// The first of base (cut before cut_at) + each suffix that loads.
static int load_first_variant(const char *base, const char *cut_at, const char *const *suffixes)
{
    // Exactly three suffixes are tried, in order, so the array must hold at least three.
    for (int i = 0; i < 3; i++) {
        int texture = load_texture_variant(base, cut_at, suffixes[i]);
        if (texture)
            return texture;
    }
    return 0;
}

// A statue's normal ("_norm") or specular ("_spec") map by the naming rules.
static int find_statue_map(const char *texture, const char *model, const char *kind)
{
    // For kind "_norm" the plain suffixes are "_norm.seq", "_norm.png", "_norm.ppm" and the repeat
    // ones "_norm-repeat.seq" and so on, tried in that order.
    char repeat[3][32], plain[3][32];
    static const char *const types[3] = {".seq", ".png", ".ppm"};
    const char *repeat_suffixes[3], *plain_suffixes[3];
    for (int i = 0; i < 3; i++) {
        snprintf(repeat[i], sizeof repeat[i], "%s-repeat%s", kind, types[i]);
        snprintf(plain[i], sizeof plain[i], "%s%s", kind, types[i]);
        repeat_suffixes[i] = repeat[i];
        plain_suffixes[i] = plain[i];
    }
    size_t length = strlen(texture);
    int repeated = 0;
    // The texture counts as repeated when it ends in "-repeat.png", "-repeat.ppm" or
    // "-repeat.seq".
    for (int i = 0; i < 3; i++) {
        char tail[32];
        snprintf(tail, sizeof tail, "-repeat%s", i == 0 ? ".png" : i == 1 ? ".ppm" : ".seq");
        size_t t = strlen(tail);
        if (length >= t && !strcmp(texture + length - t, tail))
            repeated = 1;
    }
    // A repeated name is cut at its last '-', so "wall-repeat.png" tries "wall_norm-repeat.seq"
    // first; any other name is cut at its last '.', so "wall.png" tries "wall_norm.seq". A name
    // without that character finds nothing.
    const char *cut = strrchr(texture, repeated ? '-' : '.');
    if (!cut)
        return 0;
    int found = load_first_variant(texture, cut, repeated ? repeat_suffixes : plain_suffixes);
    // Fallback: the model file name with its extension replaced, for example "tree.obj" to
    // "tree_norm.seq". It is tried only for a model name that has a '.'.
    if (!found && model) {
        const char *dot = strrchr(model, '.');
        if (dot)
            found = load_first_variant(model, dot, plain_suffixes);
    }
    return found;
}

void place_statue(Statue *statue)
{
    // Call after any change to x, z, height_offset or yaw: both y and the orientation depend on
    // the ground under (x, z).
    statue->y = ground_height(statue->x, statue->z) + statue->height_offset;
    compute_ground_basis(statue->orientation, statue->x, statue->z, statue->yaw);
}

float statue_yaw_power(float yaw)
{
    // Example: yaw 4 gives 16, and any yaw below 3.25 gives 0. This is the same threshold at which
    // compute_ground_basis gives an identity orientation.
    return yaw >= 3.25f ? exp2f(yaw) : 0.0f;
}

static void drop_statue_pose(Statue *statue)
{
    // Afterwards all three pointers are null and the count is 0, so the statue reads as having no
    // pose.
    checked_free(statue->pose_centres);
    checked_free(statue->pose_offsets);
    checked_free(statue->pose_rotations);
    statue->pose_centres = statue->pose_offsets = statue->pose_rotations = nullptr;
    statue->pose_count = 0;
}

// Releases what the record owns: the shape copy, the three names and the pose. The model and
// textures are left alone, and the entry stays in the table.
void free_statue(Statue *statue)
{
    checked_free(statue->shape);
    statue->shape = nullptr;
    for (char *&name : statue->names) {
        checked_free(name);
        name = nullptr;
    }
    drop_statue_pose(statue);
}

// The index a failed append answers: the last entry, never below 0.
static int last_index(const GrowableArray *table)
{
    return table->count > 0 ? table->count - 1 : 0;
}

int add_statue(float x, float height_offset, float z, float yaw, const char *model_name,
               const char *texture_name, const char *shape_name)
{
    Statue statue;
    // Zeroing gives null pointers, zero textures, no pose, last_hit_tic 0 and file_place_kept 0.
    memset(&statue, 0, sizeof statue);
    statue.x = x;
    statue.z = z;
    statue.height_offset = height_offset;
    statue.yaw = yaw;
    statue.yaw_power = statue_yaw_power(yaw);
    // The names are copied as given, even when a load below fails, so that write_statues can save
    // them back.
    statue.names[0] = checked_strdup(model_name);
    statue.names[1] = checked_strdup(texture_name);
    statue.names[2] = checked_strdup(shape_name);
    if (model_name)
        statue.model = load_model(model_name);
    // A texture is loaded only with a model. Normal and specular maps are searched only when
    // normal mapping is on, first from the texture name and then from the model's file name.
    if (statue.model && texture_name) {
        statue.texture = load_texture(texture_name);
        if (normal_mapping_enabled) {
            const char *model_file = get_model_name(statue.model);
            statue.normal_texture = find_statue_map(texture_name, model_file, "_norm");
            statue.specular_texture = find_statue_map(texture_name, model_file, "_spec");
        }
    }
    if (shape_name) {
        statue.shape = clone_shape(shape_name);
        // A missing shape only warns; the statue is still added, without a collision shape.
        if (!statue.shape) {
            char message[1000];
            snprintf(message, sizeof message, "Warning: missing shape file %.900s", shape_name);
            print_message(message);
        }
    }
    place_statue(&statue);
    if (!statue_table.data)
        init_growable_array(&statue_table, sizeof(Statue));
    // When the table has no storage or the append fails, the statue's allocations are freed and
    // the last existing index is returned. read_statues detects this by comparing counts.
    Statue *slot = statue_table.data ? (Statue *)append_to_growable_array(&statue_table) : nullptr;
    if (!slot) {
        free_statue(&statue);
        return last_index(&statue_table);
    }
    *slot = statue;
    return statue_table.count - 1;
}

static int parse_colour_prefix(const char *name, uint8_t *colour)
{
    // Accepts "#rrggbb#" as the first eight characters; anything may follow. Example:
    // "#ff8000#sign.png" gives 255, 128, 0. colour[3] is not touched.
    if (strlen(name) <= 7 || name[0] != '#' || name[7] != '#')
        return 0;
    for (int i = 1; i < 7; i++)
        if (!strchr("0123456789abcdefABCDEF", name[i]))
            return 0;
    unsigned value = 0;
    // The '#' at position 7 ends the %x conversion, so value holds exactly the six digits checked
    // above.
    if (sscanf(name, "#%x#", &value) != 1)
        return 0;
    colour[0] = (uint8_t)(value >> 16);
    colour[1] = (uint8_t)(value >> 8);
    colour[2] = (uint8_t)value;
    return 1;
}

int add_billboard(float x, float height_offset, float z, float width, float height,
                  const char *texture_name)
{
    Billboard billboard;
    memset(&billboard, 0, sizeof billboard);
    // The default is all 255. The writer writes no prefix when red, green and blue are all 255.
    memset(billboard.colour, 255, sizeof billboard.colour);
    if (texture_name && parse_colour_prefix(texture_name, billboard.colour))
        texture_name += 8;
    billboard.texture = texture_name ? load_texture(texture_name) : 0;
    billboard.texture_name = checked_strdup(texture_name);
    billboard.x = x;
    billboard.z = z;
    billboard.width = width;
    billboard.height = height;
    billboard.height_offset = height_offset;
    // y is fixed from the ground now; restore_file_places recomputes it the same way.
    billboard.y = ground_height(x, z) + height_offset;
    if (!billboard_draw_slots.data)
        init_growable_array(&billboard_draw_slots, sizeof(int32_t));
    if (!billboard_table.data)
        init_growable_array(&billboard_table, sizeof(Billboard));
    // Two draw slots per billboard: when either table cannot grow, nothing
    // is added to both.
    int slots_before = billboard_draw_slots.count;
    Billboard *slot = nullptr;
    // Both slot appends come before the table append. On any failure the slot count goes back to
    // slots_before, which undoes one or two slot appends.
    if (append_to_growable_array(&billboard_draw_slots) && append_to_growable_array(&billboard_draw_slots))
        slot = (Billboard *)append_to_growable_array(&billboard_table);
    if (!slot) {
        billboard_draw_slots.count = slots_before;
        checked_free(billboard.texture_name);
        return last_index(&billboard_table);
    }
    *slot = billboard;
    return billboard_table.count - 1;
}

static const char *name_or_null(const char *name)
{
    // "null" in the files stands for an absent name; unless_null maps it back when reading.
    return name ? name : "null";
}

void free_billboard_names(void)
{
    // The records and the count stay. Each texture_name is nulled, so write_billboards skips those
    // entries afterwards.
    for (int i = 0; i < billboard_table.count; i++) {
        checked_free(get_billboard(i)->texture_name);
        get_billboard(i)->texture_name = nullptr;
    }
}

void remove_billboard(int index)
{
    Billboard *b = get_billboard(index);
    if (!b)
        return;
    checked_free(b->texture_name);
    Billboard *table = (Billboard *)billboard_table.data;
    // Later entries move down one place, so every index above index drops by one. Nothing moves
    // when the last entry is removed.
    memmove(table + index, table + index + 1, (size_t)(billboard_table.count - index - 1) * sizeof *table);
    billboard_table.count--;
    // Its two draw slots go with it.
    if (billboard_draw_slots.count >= 2)
        billboard_draw_slots.count -= 2;
}

void keep_statue_file_place(Statue *statue)
{
    // Only the first call records anything. Later calls do nothing until restore_file_places or
    // forget_statue_file_place clears the flag, so the place kept is the file's and not some point
    // in the script's motion.
    if (!statue || statue->file_place_kept)
        return;
    statue->file_place_kept = 1;
    statue->file_x = statue->x;
    statue->file_height_offset = statue->height_offset;
    statue->file_z = statue->z;
    statue->file_yaw = statue->yaw;
}

void keep_billboard_file_place(Billboard *billboard)
{
    if (!billboard || billboard->file_place_kept)
        return;
    // Only x, z, width and colour are kept; height_offset and height are always saved as they are
    // now.
    billboard->file_place_kept = 1;
    billboard->file_x = billboard->x;
    billboard->file_z = billboard->z;
    billboard->file_width = billboard->width;
    memcpy(billboard->file_colour, billboard->colour, sizeof billboard->file_colour);
}

void forget_statue_file_place(Statue *statue)
{
    // With the flag clear, the writer saves the current place and restore_file_places leaves this
    // statue where it is.
    if (statue)
        statue->file_place_kept = 0;
}

void restore_file_places(void)
{
    // Every statue loses its pose whether or not it was moved. Only those with a kept place get it
    // back, with yaw_power and the ground placement recomputed, and the flag is cleared so the
    // next script move keeps again.
    for (int i = 0; i < statue_table.count; i++) {
        Statue *statue = get_statue(i);
        drop_statue_pose(statue);
        if (!statue->file_place_kept)
            continue;
        statue->file_place_kept = 0;
        statue->x = statue->file_x;
        statue->height_offset = statue->file_height_offset;
        statue->z = statue->file_z;
        statue->yaw = statue->file_yaw;
        statue->yaw_power = statue_yaw_power(statue->yaw);
        place_statue(statue);
    }
    for (int i = 0; i < billboard_table.count; i++) {
        Billboard *billboard = get_billboard(i);
        if (!billboard->file_place_kept)
            continue;
        billboard->file_place_kept = 0;
        billboard->x = billboard->file_x;
        billboard->z = billboard->file_z;
        // y follows the restored x and z and the current height offset.
        billboard->y = ground_height(billboard->x, billboard->z) + billboard->height_offset;
        billboard->width = billboard->file_width;
        memcpy(billboard->colour, billboard->file_colour, sizeof billboard->colour);
    }
}

static GameFile *open_object_file(const char *suffix, const char *failure)
{
    GameFile *file = open_track_write(suffix);
    if (!file)
        print_message(failure);
    return file;
}

int write_statues(void)
{
    // Writes one line per statue: "[x offset z] yaw model texture shape", with absent names as
    // "null". The loop stops at the first failed write, and the result is what
    // close_track_write_reporting gives for ok.
    GameFile *file = open_object_file("/statues", "Can't open 'statues'\n");
    if (!file)
        return 0;
    int ok = 1;
    for (int i = statue_file_start; ok && i < statue_table.count; i++) {
        const Statue *s = get_statue(i);
        int kept = s->file_place_kept;
        // A statue a script has moved is saved at its file place.
        ok = file_printf(file, "[%f %f %f] %f %s %s %s\n", kept ? s->file_x : s->x,
                         kept ? s->file_height_offset : s->height_offset, kept ? s->file_z : s->z,
                         kept ? s->file_yaw : s->yaw, name_or_null(s->names[0]), name_or_null(s->names[1]),
                         name_or_null(s->names[2])) > 0;
    }
    return close_track_write_reporting(file, "statues", ok);
}

int write_billboards(void)
{
    GameFile *file = open_object_file("/billboards", "Can't open 'billboards'\n");
    if (!file)
        return 0;
    int ok = 1;
    for (int i = billboard_file_start; ok && i < billboard_table.count; i++) {
        const Billboard *b = get_billboard(i);
        const char *name = b->texture_name;
        // Entries whose name was freed are skipped.
        if (!name)
            continue;
        int kept = b->file_place_kept;
        const uint8_t *colour = kept ? b->file_colour : b->colour;
        ok = file_printf(file, "[%f %f %f] %f %f ", kept ? b->file_x : b->x, b->height_offset, kept ? b->file_z : b->z,
                         kept ? b->file_width : b->width, b->height) > 0;
        // White is written bare; any other colour becomes the "#rrggbb#" prefix that add_billboard
        // parses back. Alpha is never written.
        if (colour[0] == 255 && colour[1] == 255 && colour[2] == 255)
            ok = ok && file_printf(file, "%s\n", name) > 0;
        else
            ok = ok && file_printf(file, "#%02x%02x%02x#%s\n", colour[0], colour[1], colour[2], name) > 0;
    }
    return close_track_write_reporting(file, "billboards", ok);
}

static int all_finite(const float *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return 0;
    return 1;
}

static const char *unless_null(const char *name)
{
    // name must not be null; only the literal "null" becomes nullptr.
    return strcmp(name, "null") ? name : nullptr;
}

static int64_t name_bytes(const char *name)
{
    // Length plus the terminator; an absent name costs nothing.
    return name ? (int64_t)strlen(name) + 1 : 0;
}

// What a statue holds: the record, its names and its shape copy.
static int64_t statue_bytes(const Statue *statue)
{
    // Example: a statue with names of 5, 7 and 0 characters adds 6 + 8 + 1 bytes to
    // sizeof(Statue), plus its shape and that shape's name.
    int64_t bytes = sizeof *statue;
    for (const char *name : statue->names)
        bytes += name_bytes(name);
    if (const CollisionShape *shape = statue->shape)
        bytes += sizeof *shape + (int64_t)shape->sphere_count * sizeof(ShapeSphere) + name_bytes(shape->name);
    return bytes;
}

void read_statues(GameFile *file, void (*progress)(void))
{
    // 1023 characters plus the terminator, matching the %1023s widths.
    static char model[1024], texture[1024], shape[1024];
    RecordBound bound;
    start_record_bound(&bound, file->name, record_limits.statues);
    float v[4];
    // take_record runs only after all seven fields convert, so every parsed record is counted,
    // even one later skipped as not finite. The trailing space skips the line end before the next
    // record.
    while (file_scanf(file, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], model,
                      texture, shape) == 7 &&
           take_record(&bound)) {
        if (progress)
            progress();
        if (!all_finite(v, 4))
            continue;
        int before = statue_table.count;
        add_statue(v[0], v[1], v[2], v[3], unless_null(model), unless_null(texture), unless_null(shape));
        // An add that failed leaves the count unchanged and costs no bytes.
        if (statue_table.count == before)
            continue;
        Statue *added = get_statue(statue_table.count - 1);
        // Bytes are charged after the add. When they do not fit, the statue is freed and popped
        // (it is the last entry) and reading stops.
        if (!hold_record_bytes(&bound, statue_bytes(added))) {
            free_statue(added);
            statue_table.count--;
            break;
        }
    }
}

void read_billboards(GameFile *file, void (*progress)(void))
{
    static char texture[1024];
    RecordBound bound;
    start_record_bound(&bound, file->name, record_limits.billboards);
    float v[5];
    while (file_scanf(file, "[ %f %f %f ] %f %f %1023s ", &v[0], &v[1], &v[2], &v[3], &v[4], texture) == 6 &&
           take_record(&bound)) {
        if (progress)
            progress();
        if (!all_finite(v, 5))
            continue;
        int before = billboard_table.count;
        add_billboard(v[0], v[1], v[2], v[3], v[4], texture);
        if (billboard_table.count == before)
            continue;
        // The record, its two draw slots and its name.
        const Billboard *added = get_billboard(billboard_table.count - 1);
        // The record, its two draw slots and its name's bytes with the terminator.
        int64_t bytes = sizeof *added + 2 * sizeof(int32_t) + name_bytes(added->texture_name);
        if (!hold_record_bytes(&bound, bytes)) {
            // remove_billboard takes back both the entry and its two draw slots.
            remove_billboard(billboard_table.count - 1);
            break;
        }
    }
}
