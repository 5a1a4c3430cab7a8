// The object tools of the editor: timing gates and switch points,
// billboards, statues, tile painting and decals. Picks and edits cover only
// the objects the track's files save.
#include "editor/editor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/widgets.h"
#include "race/lap_pool.h"
#include "render/decal_grid.h"
#include "track/decals.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/timing.h"

// Edits the track's placed objects from the editor cursor: timing gates and their lap-list
// entries, billboards, statues, terrain tiles and decals. Each object kind shares one flow: a pick
// function chooses an object and sets the shared editor_state drag_mode (1 for the body, 2 for the
// turning handle or far end), and the matching drag function then reads that mode to move or turn
// the selection. Billboards and decals are also laid down as copies of the selected one:
// billboard_press records the anchor that billboard_drag spaces new copies from, and stamp_decal
// copies the whole decal selection along with the selected decal. Changes to track data call
// mark_track_edited, and changes to statue or decal positions also update the object or decal
// grid.
static const float PI = 3.1415927f;
static const float TWO_PI = 6.2831855f;

// Compares only the x and z ground distance. A point counts as under the cursor within half the
// pick radius, so with a pick radius of 2 the point must be within 1 unit.
static int under_cursor(float x, float z)
{
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    return hypotf(x - cx, z - cz) <= pick_radius() * 0.5f;
}

// Rounds down, not toward zero, so negative input still gives a value in [0, 1): frac(-0.25) is
// 0.75. The angle wrapping below relies on this.
static float frac(float v)
{
    return v - floorf(v);
}

// ---- timing gates ---------------------------------------------------------------------

static void gate_far_end(const TimingGate *g, float *x, float *z)
{
    // The far end lies at the gate's radius along its horizontal direction, which need not be
    // normalised. For example, a direction of (3, _, 4) with radius 10 gives f = 2 and an offset
    // of (6, 8). A zero direction leaves the far end on the centre.
    float length = hypotf(g->direction[0], g->direction[2]);
    float f = length > 0.0f ? g->radius / length : 0.0f;
    *x = g->x + g->direction[0] * f;
    *z = g->z + g->direction[2] * f;
}

// The first pass prefers handles, and a gate's centre wins over its own far end: drag_mode 1 moves
// the gate and drag_mode 2 re-aims it.
void pick_timing_gate(void)
{
    EditorState *s = editor_state;
    if (!s)
        return;
    for (int i = 0; i < timing_gate_count; i++) {
        const TimingGate *g = &timing_gates[i];
        float fx, fz;
        gate_far_end(g, &fx, &fz);
        if (under_cursor(g->x, g->z) || under_cursor(fx, fz)) {
            s->selected_gate = i;
            s->drag_mode = under_cursor(g->x, g->z) ? 1 : 2;
            return;
        }
    }
    // With no handle hit, the cursor can still select a gate by lying inside its half disc (within
    // the radius, on the side the direction points to). drag_mode stays 0 here, so dragging then
    // changes nothing.
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    s->selected_gate = -1;
    s->drag_mode = 0;
    for (int i = 0; i < timing_gate_count; i++) {
        const TimingGate *g = &timing_gates[i];
        float vx = cx - g->x, vz = cz - g->z;
        if (hypotf(vx, vz) <= g->radius && vx * g->direction[0] + vz * g->direction[2] > 0.0f) {
            s->selected_gate = i;
            return;
        }
    }
}

void drag_timing_gate(void)
{
    EditorState *s = editor_state;
    if (!s || s->terrain->edit_lock || s->selected_gate < 0 || s->selected_gate >= timing_gate_count)
        return;
    TimingGate *g = &timing_gates[s->selected_gate];
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    if (s->drag_mode == 1) {
        g->x = cx;
        g->y = 0.0f;
        g->z = cz;
    } else if (s->drag_mode == 2) {
        // The far end follows the cursor exactly. The raw offset becomes the direction and its
        // length becomes the radius, and gate_far_end divides the two back out.
        float dx = cx - g->x, dz = cz - g->z;
        float length = hypotf(dx, dz);
        if (!(length > 0.0f))
            return;   // no direction: the gate keeps its length
        g->direction[0] = dx;
        g->direction[1] = 0.0f;
        g->direction[2] = dz;
        g->radius = length;
    } else {
        return;
    }
    mark_track_edited();
}

// Entries at or above NOT_TIMING_MARK carry a gate index plus that mark and are not counted as
// timing gates.
static int count_timing_entries(int from, int count)
{
    int n = 0;
    for (int i = from; i < from + count; i++)
        if (lap_gate_list.entries[i] < NOT_TIMING_MARK)
            n++;
    return n;
}

// A nonzero set turns the selected gate's marked entries back into plain gate entries, and zero
// marks them. A dry first pass counts the timing entries each lap section would keep, so a refused
// change leaves the list untouched. Returns 1 only when the change is applied.
int set_ai_switch_point(int set)
{
    EditorState *s = editor_state;
    if (!s || s->selected_gate < 0 || s->selected_gate >= timing_gate_count)
        return 0;
    LapGateList *list = &lap_gate_list;
    int gate = s->selected_gate;
    int from = set ? gate + NOT_TIMING_MARK : gate, to = set ? gate : gate + NOT_TIMING_MARK;
    int total = list->first_lap_count + list->normal_lap_count;
    int first = 0, normal = 0;
    for (int i = 0; i < total; i++) {
        int entry = list->entries[i] == from ? to : list->entries[i];
        if (entry < NOT_TIMING_MARK)
            (i < list->first_lap_count ? first : normal)++;
    }
    // A lap list under three timing gates would lose the track's timing.
    if (first < 3 || normal < 3)
        return 0;
    for (int i = 0; i < total; i++)
        if (list->entries[i] == from)
            list->entries[i] = to;
    list->first_lap_timing = count_timing_entries(0, list->first_lap_count);
    list->normal_lap_timing = count_timing_entries(list->first_lap_count, list->normal_lap_count);
    // The lap pool is sized from the two timing counts, so it is freed and rebuilt after they
    // change.
    free_lap_pool();
    create_lap_pool(list->first_lap_timing, list->normal_lap_timing);
    mark_track_edited();
    return 1;
}

// ---- billboards -----------------------------------------------------------------------

// The first editable billboard under the cursor after index after, wrapping; or -1.
static int find_billboard_at_cursor(int after)
{
    int start = billboard_file_start, count = billboard_table.count;
    int n = count - start;
    if (n <= 0)
        return -1;
    // An out-of-range after (such as -1) starts the search at billboard_file_start. The scan
    // begins one past from and wraps, so repeated presses cycle through overlapping billboards.
    // For example, with start 2 and count 5, after 3 tests 4, then 2, then 3.
    int from = after < start ? start : after >= count ? start : after;
    for (int k = 1; k <= n; k++) {
        int i = start + (from - start + k) % n;
        const Billboard *b = get_billboard(i);
        if (under_cursor(b->x, b->z))
            return i;
    }
    return -1;
}

static int copy_billboard(const Billboard *source, float x, float z)
{
    int before = billboard_table.count;
    // A copy of the billboard as its file has it, not as a track script sized or tinted it.
    Billboard copy = *source;
    int kept = copy.file_place_kept;
    // Width and colour come from the file fields when file_place_kept is set. Height, height
    // offset and texture always come from the current billboard.
    int index = add_billboard(x, copy.height_offset, z, kept ? copy.file_width : copy.width, copy.height,
                              copy.texture_name);
    // A failed add leaves the count unchanged, and -1 is returned without marking an edit.
    if (billboard_table.count == before)
        return -1;
    memcpy(get_billboard(index)->colour, kept ? copy.file_colour : copy.colour, 3);
    mark_track_edited();
    return index;
}

// Only indices from billboard_file_start up are editable, so -1 and the billboards before that
// start are refused.
static int editable_billboard(int index)
{
    return index >= billboard_file_start && index < billboard_table.count;
}

// Pressing on a billboard selects it, loads its height into the slider and clears the drag anchor.
// Pressing on empty ground places a copy of the selected billboard, which becomes the anchor for
// billboard_drag.
void billboard_press(void)
{
    EditorState *s = editor_state;
    if (!s || billboard_table.count <= billboard_file_start)
        return;
    int hit = find_billboard_at_cursor(s->selected_billboard);
    if (hit >= 0) {
        s->selected_billboard = hit;
        billboard_height_slider.value = get_billboard(hit)->height_offset;
        s->last_placed_billboard = -1;
        return;
    }
    if (!editable_billboard(s->selected_billboard))
        return;
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    s->last_placed_billboard = copy_billboard(get_billboard(s->selected_billboard), cx, cz);
}

void billboard_drag(void)
{
    EditorState *s = editor_state;
    if (!s || !editable_billboard(s->selected_billboard) || !editable_billboard(s->last_placed_billboard))
        return;
    const Billboard *last = get_billboard(s->last_placed_billboard);
    // A row of zero-size billboards still keeps half a pick apart.
    float spacing = fmaxf(last->height * last->width * (float)billboard_spacing_slider.value, pick_radius() * 0.5f);
    if (!std::isfinite(spacing))
        return;
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    // Written as a negated comparison, so a NaN distance also stops here.
    if (!(hypotf(cx - last->x, cz - last->z) >= spacing))
        return;
    // The new copy must also keep the spacing from every editable billboard, not just the last one
    // placed.
    for (int i = billboard_file_start; i < billboard_table.count; i++) {
        const Billboard *b = get_billboard(i);
        if (hypotf(cx - b->x, cz - b->z) < spacing)
            return;
    }
    int index = copy_billboard(get_billboard(s->selected_billboard), cx, cz);
    // When the copy fails, the anchor stays put and the next drag tries again from it.
    if (index >= 0)
        s->last_placed_billboard = index;
}

void delete_billboard_at_cursor(void)
{
    EditorState *s = editor_state;
    if (!s)
        return;
    int hit = find_billboard_at_cursor(s->selected_billboard);
    // A miss returns -1, which fails this test.
    if (hit < billboard_file_start)
        return;
    remove_billboard(hit);
    // Keeps the selection on the same billboard after the table closes up, and pulls it back when
    // it pointed past the new end.
    if (s->selected_billboard > hit || s->selected_billboard >= billboard_table.count)
        s->selected_billboard--;
    if (s->selected_billboard < billboard_file_start)
        s->selected_billboard = billboard_table.count > billboard_file_start ? billboard_file_start : -1;
    s->last_placed_billboard = -1;
    mark_track_edited();
}

void set_billboard_height(float offset)
{
    EditorState *s = editor_state;
    if (!s || !editable_billboard(s->selected_billboard))
        return;
    Billboard *b = get_billboard(s->selected_billboard);
    b->height_offset = offset;
    // y is recomputed from the terrain at the billboard's x and z, so the offset and the height
    // stay consistent.
    b->y = editor_height_at(s->terrain, b->x, b->z) + offset;
    mark_track_edited();
}

// ---- statues --------------------------------------------------------------------------

static int editable_statue(int index)
{
    return index >= statue_file_start && index < statue_table.count;
}

static void statue_handle(const Statue *statue, float *x, float *z)
{
    // The turning handle sits four pick radii behind the statue along its yaw, with sine for x and
    // cosine for z. At yaw 0 it lies 4p toward negative z.
    float p = pick_radius();
    *x = statue->x - 4.0f * p * sinf(statue->yaw);
    *z = statue->z - 4.0f * p * cosf(statue->yaw);
}

void pick_statue(void)
{
    EditorState *s = editor_state;
    if (!s)
        return;
    // Bodies are checked across all statues before any handle, so a body always wins over an
    // overlapping handle.
    for (int i = statue_file_start; i < statue_table.count; i++)
        if (under_cursor(get_statue(i)->x, get_statue(i)->z)) {
            s->selected_statue = i;
            s->drag_mode = 1;
            return;
        }
    for (int i = statue_file_start; i < statue_table.count; i++) {
        float hx, hz;
        statue_handle(get_statue(i), &hx, &hz);
        if (under_cursor(hx, hz)) {
            s->selected_statue = i;
            s->drag_mode = 2;
            return;
        }
    }
    s->drag_mode = 0;
    s->selected_statue = -1;
}

// The yaw facing angle a, kept as an orientation marker needs.
static float turned_yaw(float old_yaw, float a)
{
    // A yaw of 3.25 or more is returned unchanged. Otherwise a is wrapped into [-PI, PI): a = 4
    // gives frac(1.1366) × TWO_PI − PI = −2.283. When the old yaw is at or below −TWO_PI, the
    // result is shifted down by 2 × TWO_PI.
    if (old_yaw >= 3.25f)
        return old_yaw;
    float yaw = frac((a + PI) / TWO_PI) * TWO_PI - PI;
    return old_yaw <= -TWO_PI ? yaw - 2 * TWO_PI : yaw;
}

void drag_statue(void)
{
    EditorState *s = editor_state;
    if (!s || s->terrain->edit_lock || !editable_statue(s->selected_statue))
        return;
    Statue *statue = get_statue(s->selected_statue);
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    if (s->drag_mode == 1) {
        statue->x = cx;
        statue->z = cz;
        statue->y = 0.0f;
        // y is zeroed before place_statue, so the statue takes its height from that call. The
        // object grid is rebuilt only here, because turning does not change the position.
        place_statue(statue);
        rebuild_object_grid();
    } else if (s->drag_mode == 2) {
        // This angle puts the handle under the cursor: the handle lies at minus 4p times (sin,
        // cos) of the yaw, so the yaw is the direction from the cursor back to the statue.
        statue->yaw = turned_yaw(statue->yaw, atan2f(statue->x - cx, statue->z - cz));
        place_statue(statue);
    } else {
        return;
    }
    forget_statue_file_place(statue);
    mark_track_edited();
}

void editor_place_object(void)
{
    EditorState *s = editor_state;
    if (!s || s->terrain->edit_lock || !editable_statue(s->selected_statue))
        return;
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    // A copy of the statue as its file has it, not as a track script turned it.
    Statue source = *get_statue(s->selected_statue);
    int kept = source.file_place_kept;
    // Like copy_billboard, this uses the file height offset and yaw when file_place_kept is set.
    // The three names are always copied.
    add_statue(cx, kept ? source.file_height_offset : source.height_offset, cz, kept ? source.file_yaw : source.yaw,
               source.names[0], source.names[1], source.names[2]);
    rebuild_object_grid();
    mark_track_edited();
}

void delete_statue_at_cursor(void)
{
    EditorState *s = editor_state;
    if (!s || s->terrain->edit_lock)
        return;
    for (int i = statue_file_start; i < statue_table.count; i++) {
        Statue *statue = get_statue(i);
        if (!under_cursor(statue->x, statue->z))
            continue;
        free_statue(statue);
        Statue *table = (Statue *)statue_table.data;
        // Closes the gap by shifting the later statues down one slot after free_statue releases
        // the removed statue.
        memmove(table + i, table + i + 1, (size_t)(statue_table.count - i - 1) * sizeof *table);
        statue_table.count--;
        // The same index correction as for billboards: the selection keeps pointing at the same
        // statue, or steps back from the end.
        if (s->selected_statue > i || s->selected_statue >= statue_table.count)
            s->selected_statue--;
        rebuild_object_grid();
        mark_track_edited();
        return;
    }
}

static int same_name(const char *a, const char *b)
{
    // Equal pointers, including two nulls, match. Otherwise both strings must be present and
    // equal.
    return a == b || (a && b && !strcmp(a, b));
}

void editor_interpolate_objects(void)
{
    EditorState *s = editor_state;
    int first = s ? s->selected_statue : -1;
    int count = statue_table.count;
    // Needs at least two statues after the selected one. Every statue from there to the table's
    // end must share its first two names, or the status line reports a mismatch.
    if (!s || s->terrain->edit_lock || !editable_statue(first) || first > count - 3)
        return;
    const Statue *a = get_statue(first);
    for (int i = first + 1; i < count; i++)
        if (!same_name(get_statue(i)->names[0], a->names[0]) || !same_name(get_statue(i)->names[1], a->names[1])) {
            s->status = "Bad match for interpolate!";
            return;
        }
    const Statue *b = get_statue(count - 1);
    // The statues between the selected one and the last are spread evenly on the straight line
    // between them. For example, with first = 2 and count = 6, statues 3 and 4 get f = 1/3 and
    // 2/3, and statue 5 stays put.
    for (int i = first + 1; i <= count - 2; i++) {
        Statue *statue = get_statue(i);
        float f = (float)(i - first) / (float)(count - 1 - first);
        statue->x = a->x + (b->x - a->x) * f;
        statue->z = a->z + (b->z - a->z) * f;
        statue->y = 0.0f;
        place_statue(statue);
        forget_statue_file_place(statue);
    }
    mark_track_edited();
    rebuild_object_grid();
}

void snap_statue_to_gradient(void)
{
    EditorState *s = editor_state;
    const Gradient *g = selected_gradient();
    if (!s || !g || s->terrain->edit_lock || !editable_statue(s->selected_statue))
        return;
    Statue *statue = get_statue(s->selected_statue);
    float vx = statue->x - g->start_x, vz = statue->z - g->start_z;
    float r = hypotf(vx, vz);
    // best starts at infinity, so the first gradient point is always taken. Without points, target
    // stays 0.
    float target = 0.0f, best = INFINITY;
    for (int i = 0; i < g->points.count; i++) {
        float d = gradient_point(g, i)->distance;
        if (fabsf(d - r) < best) {
            best = fabsf(d - r);
            target = d;
        }
    }
    float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
    float length = hypotf(dx, dz);
    if (!(length > 0.0f))
        return;   // no direction to project on
    float along = (vx * dx + vz * dz) / length;
    float wx = dx / length * along, wz = dz / length * along;
    float e = hypotf(vx - wx, vz - wz);
    // Picks whichever is closer: the ring at distance target from the gradient start, or the line
    // from start to end (ties go to the ring). For example, r = 9, target = 10 and e = 3 give 3 ≥
    // 1, so the statue moves out along its ray to distance 10.
    if (e >= fabsf(target - r)) {
        if (!(r > 0.0f))
            return;   // the statue stands on the start: no ray
        statue->x = g->start_x + vx / r * target;
        statue->z = g->start_z + vz / r * target;
        statue->yaw = turned_yaw(statue->yaw, atan2f(-vz, vx));
    } else {
        statue->x = g->start_x + wx;
        statue->z = g->start_z + wz;
        statue->yaw = turned_yaw(statue->yaw, atan2f(-wx, -wz));
    }
    statue->y = 0.0f;
    place_statue(statue);
    forget_statue_file_place(statue);
    mark_track_edited();
}

// ---- tiles ----------------------------------------------------------------------------

static void corner_types(uint32_t code, int types[4])
{
    // Corner i takes the code's second byte when its mask bit (8, 4, 2, 1) is set, and the third
    // byte otherwise. For example, a code of (7 << 16) | (5 << 8) | 10 gives types {5, 7, 5, 7}.
    static const int BITS[4] = {8, 4, 2, 1};
    for (int i = 0; i < 4; i++)
        types[i] = (code & BITS[i]) ? (int)(code >> 8 & 255) : (int)(code >> 16 & 255);
}

int paintable_tile_maximum(const Terrain *terrain)
{
    int n = 0;
    // Counts the leading tiles whose two type bytes both equal their own index, up to TILE_SLOTS,
    // and returns the last such index. Tiles 0 to 3 matching and tile 4 mixed give 3. When no tile
    // matches, it returns 0.
    while (n < terrain->tile_count && n < TILE_SLOTS) {
        int types[4];
        corner_types(terrain->tiles[n].corner_code, types);
        uint32_t code = terrain->tiles[n].corner_code;
        if ((int)(code >> 8 & 255) != n || (int)(code >> 16 & 255) != n)
            break;
        n++;
    }
    return n > 0 ? n - 1 : 0;
}

static void write_tile(Terrain *t, int column, int row, int kind)
{
    int tiles = terrain_tile_side(t);
    // Cells outside the map, a locked terrain or a missing map drop the write, and no edit is
    // marked.
    if (column < 0 || row < 0 || column >= tiles || row >= tiles || t->edit_lock || !t->tile_map)
        return;
    t->tile_map[row * tiles + column] = (uint8_t)kind;
    mark_track_edited();
}

void paint_tile_corners(int column, int row, int corner_type, int mask)
{
    EditorState *s = editor_state;
    if (!s || !s->terrain->tile_map)
        return;
    Terrain *t = s->terrain;
    int tiles = terrain_tile_side(t);
    // The cell is clamped only for reading its current tile. The write below uses the given cell,
    // which write_tile drops when it lies off the map.
    int c = column < 0 ? 0 : column >= tiles ? tiles - 1 : column;
    int r = row < 0 ? 0 : row >= tiles ? tiles - 1 : row;
    int kind = t->tile_map[r * tiles + c];
    int types[4];
    corner_types(t->tiles[kind].corner_code, types);
    static const int BITS[4] = {8, 4, 2, 1};
    int wanted[4], differs = 0;
    for (int i = 0; i < 4; i++) {
        // Masked corners take corner_type and the others keep their present type. If no masked
        // corner changes, nothing is written.
        wanted[i] = (mask & BITS[i]) ? corner_type : types[i];
        differs |= (mask & BITS[i]) && types[i] != corner_type;
    }
    if (!differs)
        return;
    // Takes the first tile whose four corners match exactly. When none matches, the cell is left
    // as it was.
    for (int k = 0; k < t->tile_count; k++) {
        int candidate[4];
        corner_types(t->tiles[k].corner_code, candidate);
        if (!memcmp(candidate, wanted, sizeof wanted)) {
            write_tile(t, column, row, k);
            return;
        }
    }
}

static int clamp_cell(float cells, int last)
{
    // NaN and values at or below 0 give cell 0. Values at or above last give last, and others are
    // truncated.
    if (!(cells > 0.0f))
        return 0;
    return cells >= (float)last ? last : (int)cells;
}

void paint_tiles_along_line(float x0, float z0, float x1, float z1, float r)
{
    EditorState *s = editor_state;
    if (!s || !s->terrain->tile_map)
        return;
    Terrain *t = s->terrain;
    int last = t->side - 2;
    // The segment's bounding box, widened by r, is converted to cells and clamped to side − 2.
    // That area is marked dirty even when the slider value proves invalid below.
    int col0 = clamp_cell(floorf((fminf(x0, x1) - r) / t->cell), last);
    int col1 = clamp_cell(ceilf((fmaxf(x0, x1) + r) / t->cell), last);
    int row0 = clamp_cell(floorf((fminf(z0, z1) - r) / t->cell), last);
    int row1 = clamp_cell(ceilf((fmaxf(z0, z1) + r) / t->cell), last);
    mark_terrain_area_dirty(t, col0, row0, col1, row1);
    double k_value = floor(tile_slider.value + 0.5);
    int k = k_value < 0 ? 0 : k_value > 255 ? 255 : (int)k_value;
    if (k >= t->tile_count)
        return;
    // Each entry holds a neighbour's offset and the mask of its corners that face this tile. For
    // example, the right neighbour (1, 0) gets 10, which is corners 0 and 2.
    static const int NEIGHBOURS[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                         {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
    // Only odd columns and rows are visited. An odd column c stands for tile c / 2, so column 5
    // gives tile 2.
    float dx = x1 - x0, dz = z1 - z0, length2 = dx * dx + dz * dz;
    for (int row = row0 | 1; row <= row1; row += 2)
        for (int column = col0 | 1; column <= col1; column += 2) {
            float px = (float)column * t->cell, pz = (float)row * t->cell;
            // f is the projection of the cell point on the segment, scaled by length2. It is
            // clamped to the segment's ends, and a zero-length segment uses x1 and z1.
            float f = (px - x0) * dx + (pz - z0) * dz;
            float qx = x0, qz = z0;
            if (f >= length2) {
                qx = x1;
                qz = z1;
            } else if (f > 0.0f) {
                qx = x0 + dx * f / length2;
                qz = z0 + dz * f / length2;
            }
            if (!(hypotf(px - qx, pz - qz) <= r))
                continue;
            int candidates[TILE_SLOTS], n = 0;
            for (int j = 0; j < t->tile_count; j++)
                if (t->tiles[j].corner_code == t->tiles[k].corner_code)
                    candidates[n++] = j;
            // Picks at random among the tiles that share tile k's corner code. The tile index k
            // also serves as the corner type for the neighbours, which holds for the plain tiles
            // counted by paintable_tile_maximum.
            int kind = n > 1 ? candidates[rand() % n] : k;
            int tc = column / 2, tr = row / 2;
            write_tile(t, tc, tr, kind);
            for (const int *nb : NEIGHBOURS)
                paint_tile_corners(tc + nb[0], tr + nb[1], k, nb[2]);
        }
}

// ---- decals ---------------------------------------------------------------------------

static Decal *get_decal(int index)
{
    const EditorState *s = editor_state;
    // Returns null for a missing table or an out-of-range index, including -1. Callers rely on
    // this to test the selection.
    if (!s || !s->terrain->decals.data || index < 0 || index >= s->terrain->decals.count)
        return nullptr;
    return (Decal *)s->terrain->decals.data + index;
}

static int same_kind(const Decal *a, const Decal *b)
{
    return a->image == b->image && a->texture == b->texture;
}

// With "Hide different" only decals of the selected one's kind take part.
static int decal_visible(int index)
{
    const Decal *d = get_decal(index), *selected = get_decal(editor_state->selected_decal);
    return d && (hide_different_list.selected == 0 || !selected || same_kind(d, selected));
}

static void decal_rear(const Decal *d, float *x, float *z)
{
    // The rear point lies half the decal spacing (slider value × width) behind the decal along its
    // angle.
    float back = (float)decal_spacing_slider.value * d->width * 0.5f;
    *x = d->x - back * d->sine;
    *z = d->z - back * d->cosine;
}

static void decal_handle(const Decal *d, float *x, float *z)
{
    float p = pick_radius();
    *x = d->x - 4.0f * p * d->sine;
    *z = d->z - 4.0f * p * d->cosine;
}

// sine and cosine are cached, and the handle, the rear point and the selection transform all read
// them. Every angle change must go through here.
static void set_decal_angle(Decal *d, float angle)
{
    d->angle = angle;
    d->sine = sinf(angle);
    d->cosine = cosf(angle);
}

static int *selection_entries(void)
{
    return (int *)editor_state->decal_selection.data;
}

// Moves every selected decal as if rigidly attached to old_decal: its offset is rotated by the
// angle change, scaled, and placed at new_decal. With no rotation, a scale of 1 and a move of (3,
// 0), each selected decal shifts by (3, 0). Angles are turned by the same change and wrapped back
// into [-PI, PI].
static void transform_decal_selection(const Decal *old_decal, const Decal *new_decal, float scale)
{
    EditorState *s = editor_state;
    Terrain *t = s->terrain;
    mark_track_edited();
    float delta = new_decal->angle - old_decal->angle;
    float c = cosf(delta) * scale, sn = sinf(delta) * scale;
    for (int i = 0; i < s->decal_selection.count; i++) {
        int index = selection_entries()[i];
        Decal *d = get_decal(index);
        if (!d)
            continue;
        // The entry is removed from the grid under its old position before the move and added back
        // after it.
        remove_decal_from_grid(t, index);
        float x = d->x - old_decal->x, z = d->z - old_decal->z;
        d->x = x * c + z * sn + new_decal->x;
        d->z = -x * sn + z * c + new_decal->z;
        float angle = d->angle + delta;
        if (angle < -PI || angle > PI)
            angle = frac((angle + PI) / TWO_PI) * TWO_PI - PI;
        set_decal_angle(d, angle);
        add_decal_to_grid(t, index);
    }
}

void pick_decal(void)
{
    EditorState *s = editor_state;
    if (!s || !s->terrain->decals.data)
        return;
    int before = s->selected_decal;
    int count = s->terrain->decals.count;
    int hit = -1, mode = 0;
    // Visible bodies are checked before visible handles, the same order as for statues.
    for (int i = 0; i < count && hit < 0; i++)
        if (decal_visible(i) && under_cursor(get_decal(i)->x, get_decal(i)->z)) {
            hit = i;
            mode = 1;
        }
    for (int i = 0; i < count && hit < 0; i++) {
        float hx, hz;
        decal_handle(get_decal(i), &hx, &hz);
        if (decal_visible(i) && under_cursor(hx, hz)) {
            hit = i;
            mode = 2;
        }
    }
    if (hit >= 0) {
        s->selected_decal = hit;
        s->drag_mode = mode;
        // Picking a different decal drops the group selection.
        if (hit != before)
            s->decal_selection.count = 0;
        return;
    }
    s->drag_mode = 0;
    // A miss stamps a copy of the selected decal at the cursor, if one is selected.
    stamp_decal(0);
}

void drag_decal(void)
{
    EditorState *s = editor_state;
    Decal *d = s ? get_decal(s->selected_decal) : nullptr;
    if (!d)
        return;
    Terrain *t = s->terrain;
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    // The pre-move copy lets the group selection follow the selected decal's move or turn.
    Decal old = *d;
    if (s->drag_mode == 1) {
        // Moves smaller than 0.001 are ignored, so the grid and the selection are left alone.
        if (!(fabsf(cx - d->x) >= 0.001f || fabsf(cz - d->z) >= 0.001f))
            return;
        remove_decal_from_grid(t, s->selected_decal);
        d->x = cx;
        d->z = cz;
    } else if (s->drag_mode == 2) {
        float a = atan2f(d->x - cx, d->z - cz);
        if (!(fabsf(a - d->angle) >= 0.001f))
            return;
        remove_decal_from_grid(t, s->selected_decal);
        set_decal_angle(d, a);
    } else {
        // With no handle held, dragging lays a trail. A copy is stamped once the cursor is farther
        // than the spacing from the selected decal (and, with ORIENT_FLOW2, from its rear point
        // too). The stamp becomes the selection, so the next step measures from it.
        float distance = hypotf(cx - d->x, cz - d->z);
        if (orientation_list.selected == ORIENT_FLOW2) {
            float rx, rz;
            decal_rear(d, &rx, &rz);
            distance = fminf(distance, hypotf(cx - rx, cz - rz));
        }
        if (distance > (float)decal_spacing_slider.value * d->width)
            stamp_decal(0);
        return;
    }
    add_decal_to_grid(t, s->selected_decal);
    Decal moved = *get_decal(s->selected_decal);
    transform_decal_selection(&old, &moved, 1.0f);
}

int decal_insert_index(int n)
{
    const EditorState *s = editor_state;
    const Decal *d = s ? get_decal(n) : nullptr;
    if (!d)
        return s && s->terrain->decals.data ? s->terrain->decals.count : 0;
    int count = s->terrain->decals.count;
    // Chooses the draw-order slot for a copy of decal n. For example, with kinds A A B B B A and n
    // = 3, LEVEL_UNDER gives 2 and LEVEL_OVER gives 5.
    switch (level_list.selected) {
    case LEVEL_TOP:
        return count;
    case LEVEL_UNDER: {
        int i = n;
        while (i > 0 && same_kind(get_decal(i - 1), d))
            i--;
        return i;
    }
    case LEVEL_OVER: {
        int i = n + 1;
        while (i < count && same_kind(get_decal(i), d))
            i++;
        return i;
    }
    default:
        return 0;
    }
}

// Inserts a copy of decal source at index; its name copied. 0 when out of memory.
static int insert_decal(const Decal *source, int index)
{
    EditorState *s = editor_state;
    Terrain *t = s->terrain;
    Decal copy = *source;
    copy.name = checked_strdup(source->name);
    if (source->name && !copy.name)
        return 0;
    if (!append_to_growable_array(&t->decals)) {
        checked_free(copy.name);
        return 0;
    }
    Decal *table = (Decal *)t->decals.data;
    int count = t->decals.count;
    // The append has already raised the count, so count − 1 − index entries move up to open the
    // slot.
    memmove(table + index + 1, table + index, (size_t)(count - 1 - index) * sizeof *table);
    table[index] = copy;
    // Grid indices and selection entries at or above the slot are shifted before the new decal is
    // added to the grid, so its own entry is not shifted.
    shift_decal_grid_indices(t, index, 1);
    for (int i = 0; i < s->decal_selection.count; i++)
        if (selection_entries()[i] >= index)
            selection_entries()[i]++;
    add_decal_to_grid(t, index);
    return 1;
}

static float random_angle(void)
{
    // Uniform in [-PI, PI].
    return (float)rand() / (float)RAND_MAX * TWO_PI - PI;
}

void stamp_decal(int step)
{
    EditorState *s = editor_state;
    Decal *selected = s ? get_decal(s->selected_decal) : nullptr;
    if (!selected)
        return;
    mark_track_edited();
    Decal old = *selected, made = *selected;
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    float spacing = (float)decal_spacing_slider.value * old.width;
    float nx = cx, nz = cz;
    // A nonzero step places the copy exactly one spacing from the old decal toward the cursor.
    // Otherwise it goes at the cursor.
    if (step) {
        float dx = cx - old.x, dz = cz - old.z, length = hypotf(dx, dz);
        if (!(length > 0.0f))
            return;   // no direction to step along
        nx = old.x + dx / length * spacing;
        nz = old.z + dz / length * spacing;
    }
    float angle = old.angle;
    switch (orientation_list.selected) {
    case ORIENT_RANDOM:
        angle = random_angle();
        break;
    case ORIENT_FLOW:
        // Turns the copy so its handle lies on the side of the old decal toward the cursor.
        angle = atan2f(-(cx - old.x), -(cz - old.z));
        break;
    case ORIENT_FLOW2: {
        float rx, rz;
        decal_rear(&old, &rx, &rz);
        angle = atan2f(-(cx - rx), -(cz - rz));
        float dx = cx - rx, dz = cz - rz, length = hypotf(dx, dz);
        if (length > 0.0f) {
            float half = spacing * 0.5f;
            // Places the copy half a spacing out from the old decal's rear point when stepping, or
            // half a spacing back from the cursor otherwise.
            if (step) {
                nx = rx + dx / length * half;
                nz = rz + dz / length * half;
            } else {
                nx = cx - dx / length * half;
                nz = cz - dz / length * half;
            }
        }
        break;
    }
    case ORIENT_UPHILL: {
        float normal[3];
        get_terrain_elevation(s->terrain, nx, nz, normal);
        float length = sqrtf(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        float ux = length > 0.0f ? normal[0] / length : 0.0f, uz = length > 0.0f ? normal[2] / length : 0.0f;
        // Uses the horizontal part of the terrain normal. When that part is nearly flat (squared
        // length below 1/1024), a random angle is used instead.
        angle = ux * ux + uz * uz >= 1.0f / 1024.0f ? atan2f(ux, uz) : random_angle();
        break;
    }
    default:
        break;
    }
    made.x = nx;
    made.z = nz;
    set_decal_angle(&made, angle);
    int index = decal_insert_index(s->selected_decal);
    if (!insert_decal(&made, index))
        return;
    s->selected_decal = index;
    // Copies every selected decal at its own draw-order slot and points the entry at the copy. The
    // selected index is bumped when a copy lands at or before it.
    for (int i = 0; i < s->decal_selection.count; i++) {
        int from = selection_entries()[i];
        const Decal *source = get_decal(from);
        if (!source)
            continue;
        Decal member = *source;
        int at = decal_insert_index(from);
        if (!insert_decal(&member, at))
            continue;
        if (s->selected_decal >= at)
            s->selected_decal++;
        selection_entries()[i] = at;
    }
    Decal now = *get_decal(s->selected_decal);
    // The copies start at their originals' places, and this moves them with the same offset and
    // turn that took the old decal to the new one.
    transform_decal_selection(&old, &now, 1.0f);
}

void select_decals_at_cursor(int toggle, float radius)
{
    EditorState *s = editor_state;
    if (!s || !s->terrain->decals.data)
        return;
    // The pick distance never drops below half the pick radius. A decal counts as hit by its body
    // or its handle.
    float hit = fmaxf(pick_radius() * 0.5f, radius);
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    for (int i = 0; i < s->terrain->decals.count; i++) {
        // The selected decal and decals hidden by "Hide different" are never added to the group
        // selection.
        if (i == s->selected_decal || !decal_visible(i))
            continue;
        const Decal *d = get_decal(i);
        float hx, hz;
        decal_handle(d, &hx, &hz);
        if (!(hypotf(d->x - cx, d->z - cz) <= hit || hypotf(hx - cx, hz - cz) <= hit))
            continue;
        int found = -1;
        for (int k = 0; k < s->decal_selection.count; k++)
            if (selection_entries()[k] == i)
                found = k;
        // Decals already selected are removed only when toggling, by moving the last entry into
        // their slot, so entry order is not kept. A failed append skips the decal.
        if (found >= 0) {
            if (toggle) {
                selection_entries()[found] = selection_entries()[s->decal_selection.count - 1];
                s->decal_selection.count--;
            }
        } else if (int *slot = (int *)append_to_growable_array(&s->decal_selection)) {
            *slot = i;
        }
    }
}

void delete_decals_at_cursor(float radius)
{
    EditorState *s = editor_state;
    if (!s || !s->terrain->decals.data)
        return;
    Terrain *t = s->terrain;
    mark_track_edited();
    // A radius of zero or less falls back to half the pick radius. The edit is marked even when
    // nothing is deleted.
    float hit = radius > 0.0f ? radius : pick_radius() * 0.5f;
    float cx, cz;
    editor_cursor_point(&cx, &cz);
    // The kind "Hide different" keeps to is the selected decal's at the
    // start of the sweep: deleting that decal does not widen the sweep.
    const Decal *selected = get_decal(s->selected_decal);
    int filtered = hide_different_list.selected != 0 && selected;
    Decal kind = selected ? *selected : Decal{};
    Decal deleted_kind = {};
    int selected_deleted = 0;
    // i is not advanced after a deletion, because the next decal slides into the same index.
    for (int i = 0; i < t->decals.count;) {
        Decal *d = get_decal(i);
        if ((filtered && !same_kind(d, &kind)) || !(hypotf(d->x - cx, d->z - cz) <= hit)) {
            i++;
            continue;
        }
        // Entries for the deleted decal are replaced by the last entry, and that slot is checked
        // again. Entries above it shift down with the table.
        for (int k = 0; k < s->decal_selection.count;) {
            int &entry = selection_entries()[k];
            if (entry == i) {
                entry = selection_entries()[--s->decal_selection.count];
                continue;
            }
            if (entry > i)
                entry--;
            k++;
        }
        remove_decal_from_grid(t, i);
        if (i == s->selected_decal) {
            deleted_kind = *d;
            selected_deleted = 1;
            s->selected_decal = -1;
        } else if (s->selected_decal > i) {
            s->selected_decal--;
        }
        checked_free(d->name);
        Decal *table = (Decal *)t->decals.data;
        memmove(table + i, table + i + 1, (size_t)(t->decals.count - i - 1) * sizeof *table);
        t->decals.count--;
        shift_decal_grid_indices(t, i, -1);
    }
    // When the selected decal was deleted, the group selection is cleared and the highest-indexed
    // remaining decal of its kind becomes selected, or the selection stays -1.
    if (selected_deleted) {
        s->decal_selection.count = 0;
        for (int i = t->decals.count - 1; i >= 0; i--)
            if (same_kind(get_decal(i), &deleted_kind)) {
                s->selected_decal = i;
                break;
            }
    }
}

void scale_decal_selection(float scale)
{
    EditorState *s = editor_state;
    const Decal *d = s ? get_decal(s->selected_decal) : nullptr;
    if (!d)
        return;
    Decal centre = *d;
    // Scales the selected decals' offsets about the selected decal without turning them. The
    // selected decal itself does not move.
    transform_decal_selection(&centre, &centre, scale);
}
