// The player's message line (a ring of 1000 lines copied to the log), string
// interning and the game's heap sort.
#include "core/message.h"

#include "app/shell.h"
#include "core/alloc.h"
#include "platform/log.h"

#include <cstring>

// The one ring of message lines. Only print_message in this file moves next_line, visible_lines
// and display_until.
MessageLog message_log;

// Each message keeps the line shown this long past current_time, and a newer message starts the
// count again.
static const double MESSAGE_DISPLAY_SECONDS = 2.0;

void print_message(const char *text)
{
    // When hide_spam is set, text with "[SPAM]" anywhere in it is neither logged nor kept.
    if (hide_spam && strstr(text, "[SPAM]"))
        return;
    size_t length = strlen(text);
    // Text that holds an escape byte (27, which starts a colour) gets a colour reset after it in
    // the log, so the colour does not run into later log lines.
    const char *colour_reset = strchr(text, 27) ? "\033[0m" : "";
    // Each log line ends in exactly one line feed. Text that already ends in one is logged as it
    // is, and other text gets one added, so an empty text logs a bare line feed.
    if (length > 0 && text[length - 1] == '\n')
        log_printf("%s%s", text, colour_reset);
    else
        log_printf("%s%s\n", text, colour_reset);

    // The slot is taken before the index moves on, so next_line wraps from 999 to 0 and the 1001st
    // message overwrites the first.
    char *line = message_log.lines[message_log.next_line];
    message_log.next_line = (message_log.next_line + 1) % MESSAGE_LINES;
    // Zeroing first and then copying at most 255 bytes leaves the last byte zero, so a longer text
    // is cut to 255 bytes and still ends.
    memset(line, 0, MESSAGE_LINE_LENGTH);
    strncpy(line, text, MESSAGE_LINE_LENGTH - 1);

    if (message_log.visible_lines < max_message_lines)
        message_log.visible_lines++;
    message_log.display_until = current_time + MESSAGE_DISPLAY_SECONDS;
}

void blank_control_bytes(char *text)
{
    for (char *p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        // Example: "a\tb\n" becomes "a b\n", because the tab is blanked and the final line feed is
        // kept. A line feed inside the text, as in "a\nb", becomes a blank.
        if (((c < 32 && c != 27) || c == 127) && !(c == '\n' && p[1] == '\0'))
            *p = ' ';
    }
}

// Interned strings in order of first sight.
static GrowableArray interned;

// Searches every string seen so far, one strcmp each, and returns the stored pointer for a text
// already seen, so equal texts give one pointer. A new text is copied with its closing zero.
const char *intern_string(const char *text)
{
    if (!interned.data && !init_growable_array(&interned, sizeof(char *)))
        fatal_out_of_memory();
    char **stored = (char **)interned.data;
    for (int i = 0; i < interned.count; i++)
        if (strcmp(stored[i], text) == 0)
            return stored[i];

    size_t size = strlen(text) + 1;
    char *copy = (char *)checked_malloc(size);
    if (!copy)
        fatal_out_of_memory();
    memcpy(copy, text, size);
    char **slot = (char **)append_to_growable_array(&interned);
    if (slot)
        *slot = copy;
    return copy;
}

void free_interned_strings(void)
{
    char **stored = (char **)interned.data;
    for (int i = 0; i < interned.count; i++)
        checked_free(stored[i]);
    free_growable_array(&interned);
}

static void swap_bytes(char *a, char *b, int size)
{
    for (int i = 0; i < size; i++) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Moves the element at parent down the max-heap of the first n elements. At each step it takes the
// right child only when compare ranks it strictly above the left, and it swaps only while that
// child is strictly larger, so equal elements stop the walk.
static void sift_down(char *base, int parent, int n, int size,
                      int (*compare)(const void *, const void *))
{
    for (;;) {
        int child = 2 * parent + 1;
        if (child >= n)
            return;
        if (child + 1 < n && compare(base + (size_t)(child + 1) * size, base + (size_t)child * size) > 0)
            child++;
        char *p = base + (size_t)parent * size;
        char *c = base + (size_t)child * size;
        if (compare(c, p) <= 0)
            return;
        swap_bytes(c, p, size);
        parent = child;
    }
}

// Sorts ascending by compare, in place and not stably. It builds a max-heap from parent count/2-1
// down to 0, then swaps the largest element to the end and shrinks the heap. Example: count 5
// sifts parents 1 and 0, then fills slots 4, 3, 2 and 1.
void heap_sort(void *base, int count, int size, int (*compare)(const void *, const void *))
{
    if (count < 2 || size <= 0)
        return;
    char *bytes = (char *)base;
    for (int parent = count / 2 - 1; parent >= 0; parent--)
        sift_down(bytes, parent, count, size, compare);
    for (int n = count - 1; n > 0; n--) {
        swap_bytes(bytes, bytes + (size_t)n * size, size);
        sift_down(bytes, 0, n, size, compare);
    }
}
