// ANIM1 image sequences: reading the header, frame list and images, the
// per-frame replacement of the texture's picture, and the custom frames
// pasted together by track scripts.
#include "render/animated_texture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/file.h"
#include "core/message.h"
#include "render/gl_extensions.h"
#include "render/render_settings.h"
#include "render/texture.h"

// Owns every loaded sequence through a pointer per entry. Entries are added only by
// load_texture_sequence and removed only by free_stale_animations, and lookups scan it by texture
// id.
GrowableArray animated_texture_table;
// Counts the texture updates that reached GL. Sequence frame changes and finished custom frames
// both add to it; calls made before GL is ready do not.
long animation_frame_uploads;

// Reads the table's raw storage as an array of AnimatedTexture pointers.
static AnimatedTexture **animations(void)
{
    return (AnimatedTexture **)animated_texture_table.data;
}

// Id 0 never matches, so callers can pass an unset texture. The scan is linear and returns the
// first entry with the id, or nullptr.
AnimatedTexture *find_animation(int texture)
{
    if (texture == 0)
        return nullptr;
    for (int i = 0; i < animated_texture_table.count; i++)
        if (animations()[i]->id == texture)
            return animations()[i];
    return nullptr;
}

// The struct, its image levels and its frame list share one allocation, so only the pixels of the
// first image_count images, the custom frame and that block are freed. image_count must therefore
// count only images that were read.
static void free_animation(AnimatedTexture *animation)
{
    for (int i = 0; i < animation->image_count; i++)
        checked_free(animation->images[i].pixels);
    checked_free(animation->custom_frame);
    checked_free(animation);
}

static void say(const char *text)
{
    print_message(text);
}

// Reads image number index of the sequence into level, within the bound of
// one frame; 0 (after its message) on failure, -1 when the file ends before
// its word.
static int read_sequence_image(GameFile *file, int index, ImageLevel *level, const ImageBound *bound)
{
    // %15s fills at most 15 characters plus the terminator of the 16-byte word.
    char word[16];
    if (file_scanf(file, "%15s", word) != 1)
        return -1;
    char message[1000];
    if (!strcmp(word, "J7")) {
        if (!read_raw_image(word, file, &level->pixels, &level->width, &level->height, 4, bound)) {
            snprintf(message, sizeof message, "Error reading .seq frame %d", index);
            say(message);
            return 0;
        }
        level->channels = 4;
    } else if (!strcmp(word, "PNG")) {
        // After the PNG word, the rest of the line is a file name of up to 1025 characters.
        char line[1026];
        if (!file_gets(file, line, sizeof line)) {
            say("EOF while reading .seq");
            return 0;
        }
        // Spaces and the characters tab through carriage return are cut from both ends in place.
        // This drops the line's newline before the name is opened.
        char *start = line;
        while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
            start++;
        size_t length = strlen(start);
        while (length > 0 && (start[length - 1] == ' ' || (start[length - 1] >= '\t' && start[length - 1] <= '\r')))
            start[--length] = 0;
        if (!load_png_texture_image(start, &level->pixels, &level->width, &level->height, &level->channels,
                                    nullptr, bound)) {
            // %.900s keeps the message, prefix included, inside its 1000 bytes.
            snprintf(message, sizeof message, "Can't read %.900s", start);
            say(message);
            return 0;
        }
    } else {
        snprintf(message, sizeof message, "Error reading .seq frame %d", index);
        say(message);
        return 0;
    }
    // The image is reduced only after a full decode, so frame_bound, not
    // ANIMATION_FRAME_PIXEL_LIMIT, limits what is decoded.
    reduce_image(&level->pixels, &level->width, &level->height, level->channels, ANIMATION_FRAME_PIXEL_LIMIT,
                 0);
    return 1;
}

// Reads frame count, image count, frame time and loop flag, then the frame list, then the images.
// It returns the uploaded texture id, or 0 on any failure after freeing all it took.
int load_texture_sequence(GameFile *file, int flags)
{
    int frame_count, image_count, frame_time, loop;
    if (file_scanf(file, "%d %d %d %d", &frame_count, &image_count, &frame_time, &loop) != 4)
        return 0;
    // The loop flag is not range-checked; any nonzero value makes the sequence wrap in
    // animate_textures.
    if (frame_count < 1 || image_count < 1 || frame_time < 1 || frame_count > SEQUENCE_MAX_FRAMES ||
        image_count > SEQUENCE_MAX_IMAGES)
        return 0;
    // One zeroed block holds the struct, then the image levels, then the frame list. For 3 images
    // and 5 frames that is the struct, 3 ImageLevels and 5 ints. Zeroing leaves image_count at 0
    // and stopped at 0.
    size_t bytes = sizeof(AnimatedTexture) + sizeof(ImageLevel) * (size_t)image_count +
                   sizeof(int) * (size_t)frame_count;
    AnimatedTexture *animation = (AnimatedTexture *)checked_calloc(1, bytes);
    if (!animation)
        return 0;
    animation->images = (ImageLevel *)(animation + 1);
    animation->frame_list = (int *)(animation->images + image_count);
    animation->frame_count = frame_count;
    animation->frame_time = frame_time;
    animation->loop = loop;
    // Every image is decoded whole before it is reduced: the images of one
    // sequence share the pixel budget of one image.
    ImageBound frame_bound = IMAGE_BOUND;
    // The division rounds down: with 3 images each may decode IMAGE_MAX_PIXELS / 3, truncated.
    frame_bound.max_pixels = IMAGE_MAX_PIXELS / image_count;
    for (int i = 0; i < frame_count; i++) {
        int entry;
        // The space after %d skips the whitespace before the next entry. Each entry must index an
        // existing image, since animate_textures uses it unchecked.
        if (file_scanf(file, "%d ", &entry) != 1 || entry < 0 || entry >= image_count) {
            free_animation(animation);
            return 0;
        }
        animation->frame_list[i] = entry;
    }
    for (int i = 0; i < image_count; i++) {
        ImageLevel *level = &animation->images[i];
        int read = read_sequence_image(file, i, level, &frame_bound);
        // A failed read (0 or -1) is not counted, so free_animation only frees pixels of images
        // that loaded.
        animation->image_count = i + (read > 0);
        if (read <= 0) {
            free_animation(animation);
            return 0;
        }
        // Every image must match the first in size and channels, because replace_levels uploads
        // any frame with the shape of images[0].
        if (level->width != animation->images[0].width || level->height != animation->images[0].height) {
            say("Width/height mismatch reading .seq");
            free_animation(animation);
            return 0;
        }
        if (level->channels != animation->images[0].channels) {
            say("Depth mismatch reading .seq");
            free_animation(animation);
            return 0;
        }
    }
    // The first listed frame is uploaded. current_image records it so animate_textures does not
    // upload it again.
    animation->current_image = animation->frame_list[0];
    const ImageLevel *first = &animation->images[animation->current_image];
    animation->id = upload_texture(first->pixels, first->width, first->height, first->channels,
                                   flags & (TEXTURE_REPEAT_S | TEXTURE_REPEAT_T));
    // If the upload gave id 0 or the table could not grow, the texture is deleted and the
    // animation freed; nothing is left in the table.
    AnimatedTexture **slot =
        animation->id ? (AnimatedTexture **)append_to_growable_array(&animated_texture_table) : nullptr;
    if (!slot) {
        delete_texture(animation->id);
        free_animation(animation);
        return 0;
    }
    *slot = animation;
    return animation->id;
}

// Walks from the end so that removing entry i does not skip the entry shifted into its place. Only
// animations whose texture is no longer cached are freed.
void free_stale_animations(void)
{
    for (int i = animated_texture_table.count - 1; i >= 0; i--) {
        AnimatedTexture *animation = animations()[i];
        if (texture_is_cached(animation->id))
            continue;
        if (debug_level) {
            char message[100];
            snprintf(message, sizeof message, "deleting anim %d for tid %d", i, animation->id);
            print_message(message);
        }
        free_animation(animation);
        // Moves the later pointers down one. With count 5 and i = 1, three pointers move.
        memmove(&animations()[i], &animations()[i + 1],
                sizeof(AnimatedTexture *) * (size_t)(animated_texture_table.count - 1 - i));
        animated_texture_table.count--;
    }
}

// Replaces the texture's levels with a picture and its chain; levels stop
// once a halved side would be 0.
static void replace_levels(const AnimatedTexture *animation, const uint8_t *pixels)
{
    // Nothing is uploaded or counted before GL is ready.
    if (!gl_ready())
        return;
    const ImageLevel *shape = &animation->images[0];
    GLenum format = shape->channels == 4 ? GL_RGBA : GL_RGB;
    int w = shape->width, h = shape->height;
    glBindTexture(GL_TEXTURE_2D, (GLuint)animation->id);
    // The level data must lie one after another in pixels, each level taking w*h*channels bytes. A
    // 64x16 texture gets 64x16, 32x8, 16x4, 8x2 and 4x1, then stops because half of 1 is 0.
    for (int level = 0;; level++) {
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
        if (w / 2 < 1 || h / 2 < 1)
            break;
        pixels += (size_t)w * h * shape->channels;
        w /= 2;
        h /= 2;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    animation_frame_uploads++;
}

// The shown image follows the time since start_time. With start 1000, time 1350 and frame_time
// 100, n is 3. Three frames that loop give frame 0; without looping it holds on frame 2. A texture
// is uploaded only when the frame's image differs from the current one.
void animate_textures(int time)
{
    if (time < 0)
        return;
    for (int i = 0; i < animated_texture_table.count; i++) {
        AnimatedTexture *animation = animations()[i];
        if (animation->stopped)
            continue;
        long long elapsed = (long long)time - animation->start_time;
        long long n = (elapsed > 0 ? elapsed : 0) / animation->frame_time;
        if (animation->loop)
            n %= animation->frame_count;
        else if (n > animation->frame_count - 1)
            n = animation->frame_count - 1;
        int image = animation->frame_list[n];
        if (image == animation->current_image)
            continue;
        replace_levels(animation, animation->images[image].pixels);
        animation->current_image = image;
    }
}

// Restarting sets a new start_time. It returns the texture for a known animation, else 0.
int start_texture_animation(int texture, int start_time)
{
    AnimatedTexture *animation = find_animation(texture);
    if (!animation)
        return 0;
    animation->stopped = 0;
    animation->start_time = start_time;
    return texture;
}

// A stopped animation keeps showing its current image.
void stop_texture_animation(int texture)
{
    AnimatedTexture *animation = find_animation(texture);
    if (animation)
        animation->stopped = 1;
}

// The custom buffer is allocated once, sized for the whole level chain of images[0], and lives
// until free_animation. It returns 0 for an unknown texture or a failed allocation.
int begin_custom_texture_frame(int texture)
{
    AnimatedTexture *animation = find_animation(texture);
    if (!animation)
        return 0;
    const ImageLevel *shape = &animation->images[0];
    if (!animation->custom_frame) {
        animation->custom_frame =
            (uint8_t *)checked_malloc(mip_chain_bytes(shape->width, shape->height, shape->channels));
        if (!animation->custom_frame)
            return 0;
    }
    // Only the base level is cleared; end_custom_texture_frame passes the whole buffer to
    // build_mipmaps before uploading.
    memset(animation->custom_frame, 0, (size_t)shape->width * shape->height * shape->channels);
    return 1;
}

// round(v) as the ceiling of v - 0.5, or 0 when v or the result leaves the
// int range.
static int round_to_int(double v, long long *out)
{
    // Halves round down: 2.5 becomes ceil(2.0) = 2, and -2.5 becomes -3, while 2.6 becomes 3.
    if (!std::isfinite(v))
        return 0;
    double r = std::ceil(v - 0.5);
    if (r < -2147483648.0 || r > 2147483647.0)
        return 0;
    *out = (long long)r;
    return 1;
}

static int truncate_to_int(double v, long long *out)
{
    // Truncates toward zero, so 3.9 gives 3 and -0.9 gives 0. The open bounds let every accepted
    // value land inside the int range.
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0)
        return 0;
    *out = (long long)v;
    return 1;
}

// Blends an RGBA source pixel over a destination pixel. A transparent source changes nothing
// unless the destination is also transparent, in which case it is copied.
static void blend_pixel(uint8_t *d, const uint8_t *s)
{
    int a = s[3], da = d[3];
    if (a == 0) {
        if (da == 0)
            memcpy(d, s, 4);
        return;
    }
    // An opaque source, or an empty destination, is copied as it is.
    if (a == 255 || da == 0) {
        memcpy(d, s, 4);
        return;
    }
    // Over an opaque destination the colours mix by source alpha, and the alpha stays 255.
    if (da == 255) {
        for (int c = 0; c < 3; c++)
            d[c] = (uint8_t)((d[c] * (255 - a) + s[c] * a) / 255);
        return;
    }
    // Over partial alpha, the colours weigh the source by a*255 and the destination by da*(255-a).
    // With a = 128 and da = 128, total is 48896 and the new alpha is 128 + 16256/255 = 191. total
    // is positive here because a > 0.
    int total = a * 255 + (255 - a) * da;
    for (int c = 0; c < 3; c++)
        d[c] = (uint8_t)((d[c] * da * (255 - a) + s[c] * a * 255) / total);
    d[3] = (uint8_t)(a + ((255 - a) * da) / 255);
}

// Positions and sizes are fractions of the frame size of images[0]. Positions are rounded and
// sizes truncated: on a 64-wide frame, 0.5 gives x 32 and 0.25 gives width 16. It returns 0 when
// nothing stays after clipping or no custom frame was begun.
int paste_custom_texture_frame(int texture, int image, float source_x, float source_y, float destination_x,
                               float destination_y, float width, float height)
{
    AnimatedTexture *animation = find_animation(texture);
    if (!animation || image < 0 || image >= animation->image_count || !animation->custom_frame)
        return 0;
    const ImageLevel *shape = &animation->images[0];
    long long W = shape->width, H = shape->height;
    long long sx, sy, dx, dy, cw, ch;
    if (!round_to_int((double)source_x * W, &sx) || !round_to_int((double)source_y * H, &sy) ||
        !round_to_int((double)destination_x * W, &dx) || !round_to_int((double)destination_y * H, &dy) ||
        !truncate_to_int((double)width * W, &cw) || !truncate_to_int((double)height * H, &ch))
        return 0;
    // The width is capped so that neither copy runs past the right or bottom edge from the later
    // of the two starts.
    long long reach_x = W - (dx > sx ? dx : sx), reach_y = H - (dy > sy ? dy : sy);
    cw = reach_x < cw ? reach_x : cw;
    ch = reach_y < ch ? reach_y : ch;
    // A start left of the frame shrinks the copy by the overshoot and moves the other start by the
    // same amount, so the pixels stay aligned. For example, sx -4, dx 10 and cw 16 become 0, 14
    // and 12.
    if (sx < 0) {
        cw += sx;
        if (cw < 0)
            return 0;
        dx -= sx;
        sx = 0;
    }
    if (sx >= W)
        return 0;
    if (sy < 0) {
        ch += sy;
        if (ch < 0)
            return 0;
        dy -= sy;
        sy = 0;
    }
    if (sy >= H)
        return 0;
    if (dx < 0) {
        cw += dx;
        if (cw < 0)
            return 0;
        sx -= dx;
        dx = 0;
    }
    if (dx >= W)
        return 0;
    if (dy < 0) {
        ch += dy;
        if (ch < 0)
            return 0;
        sy -= dy;
        dy = 0;
    }
    if (dy >= H)
        return 0;
    // A final check that both rectangles lie inside the frame and are non-empty.
    if (cw <= 0 || ch <= 0 || sx + cw > W || dx + cw > W || sy + ch > H || dy + ch > H)
        return 0;
    int channels = shape->channels;
    const uint8_t *source = animation->images[image].pixels;
    uint8_t *frame = animation->custom_frame;
    // Source and frame share the shape of images[0], so one row stride W serves both. RGBA pixels
    // are blended; other depths are copied.
    for (long long j = 0; j < ch; j++)
        for (long long i = 0; i < cw; i++) {
            const uint8_t *s = source + ((sy + j) * W + sx + i) * channels;
            uint8_t *d = frame + ((dy + j) * W + dx + i) * channels;
            if (channels == 4)
                blend_pixel(d, s);
            else
                memcpy(d, s, (size_t)channels);
        }
    return 1;
}

// current_image is left as it was. The pasted picture therefore stays on the texture until
// animate_textures reaches a frame with a different image.
int end_custom_texture_frame(int texture)
{
    AnimatedTexture *animation = find_animation(texture);
    if (!animation || !animation->custom_frame)
        return 0;
    const ImageLevel *shape = &animation->images[0];
    build_mipmaps(animation->custom_frame, shape->width, shape->height, shape->channels, 0);
    replace_levels(animation, animation->custom_frame);
    return 1;
}
