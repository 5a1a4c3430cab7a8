// The file index: a walk of every search folder, the members of every ".saf"
// archive found there, one sorted table of relative names for lookups, and
// the file list that the catalogue and model lists are drawn from.
#include "core/file_index.h"

#include "app/loading.h"
#include "app/shell.h"
#include "core/file.h"
#include "core/game_file.h"
#include "core/message.h"
#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

// One header line plus its terminator. A line longer than 1023 bytes is cut before its newline and
// so breaks the header.
enum { ARCHIVE_LINE_SIZE = 1024 };

// Sorted by compare_index_entries once built; a position from find_index_entry indexes it until
// the next reset.
GrowableArray file_index;
// Set before the walk, so a second build returns what the first produced even when that was empty.
int file_index_built;
// Null-terminated; its strings point into the entries, so it must be freed with them.
static const char **file_list;
// Rises with every entry added, so entries that are otherwise equal keep the order they were added
// in.
static int next_serial;

static FileIndexEntry *index_entry(int position)
{
    return (FileIndexEntry *)file_index.data + position;
}

// Folds ASCII letters only; bytes of 128 and up compare as they are.
static int lower_byte(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

static int compare_names_without_case(const char *a, const char *b)
{
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (;; x++, y++) {
        int difference = lower_byte(*x) - lower_byte(*y);
        // Stops at the end of a; a shorter b differs at its terminator first. Example: "Abc" and
        // "abd" give 0, 0, then 'c' - 'd' = -1.
        if (difference || !*x)
            return difference;
    }
}

// Name without case, then source number, then exact bytes, then insertion
// order: a total order, so the unstable heap sort gives one result.
static int compare_index_entries(const void *a, const void *b)
{
    const FileIndexEntry *x = (const FileIndexEntry *)a, *y = (const FileIndexEntry *)b;
    int by_name = compare_names_without_case(x->relative_name, y->relative_name);
    if (by_name)
        return by_name;
    if (x->source_number != y->source_number)
        return x->source_number < y->source_number ? -1 : 1;
    int by_bytes = strcmp(x->relative_name, y->relative_name);
    if (by_bytes)
        return by_bytes;
    return x->serial < y->serial ? -1 : x->serial > y->serial;
}

// Takes ownership of name_copy; a failed growth drops the entry.
static FileIndexEntry *add_index_entry(char *name_copy, const char *containing_file,
                                       const char *relative_name, int32_t size, int32_t source_number)
{
    FileIndexEntry *entry = (FileIndexEntry *)append_to_growable_array(&file_index);
    if (!entry) {
        checked_free(name_copy);
        return nullptr;
    }
    entry->name_copy = name_copy;
    entry->containing_file = containing_file;
    entry->relative_name = relative_name;
    entry->data_offset = 0;
    entry->size = size;
    entry->source_number = source_number;
    entry->serial = next_serial++;
    return entry;
}

// The folders from the search folder down to the one being listed, so that a
// symbolic link back up the tree is not walked again.
struct WalkedFolder {
    // Device and inode name a folder whatever path it was reached through.
    dev_t device;
    ino_t inode;
    const WalkedFolder *parent;
};

// prefix_length is the length of the search folder's path; the relative name starts that many
// bytes into each full path. For the folder "/data/" (6), "/data/cars/a.txt" gives "cars/a.txt".
static int index_directory(const char *folder, size_t prefix_length, int source_number,
                           const WalkedFolder *parent)
{
    tick_busy_indicator();
    struct stat status;
    // stat follows links, so a link to a folder is walked as a folder.
    if (stat(folder, &status) != 0)
        return 0;
    // A folder already on the path from the search folder is skipped as a success, which stops
    // link loops.
    for (const WalkedFolder *walked = parent; walked; walked = walked->parent)
        if (walked->device == status.st_dev && walked->inode == status.st_ino)
            return 1;
    WalkedFolder here = {status.st_dev, status.st_ino, parent};
    DIR *dir = opendir(folder);
    if (!dir)
        return 0;
    size_t folder_length = strlen(folder);
    // Trailing slashes are trimmed so exactly one '/' joins the folder and the name.
    while (folder_length > 0 && folder[folder_length - 1] == '/')
        folder_length--;
    while (struct dirent *item = readdir(dir)) {
        if (!strcmp(item->d_name, ".") || !strcmp(item->d_name, ".."))
            continue;
        size_t name_length = strlen(item->d_name);
        // The two extra bytes are the '/' and the terminator; an item whose path cannot be
        // allocated is left out.
        char *full = (char *)checked_malloc(folder_length + name_length + 2);
        if (!full)
            continue;
        memcpy(full, folder, folder_length);
        full[folder_length] = '/';
        memcpy(full + folder_length + 1, item->d_name, name_length + 1);
        if (stat(full, &status) != 0) {
            checked_free(full);
        } else if (S_ISDIR(status.st_mode)) {
            // A subfolder that cannot be read simply adds nothing.
            index_directory(full, prefix_length, source_number, &here);
            checked_free(full);
        } else {
            // Sizes above INT32_MAX are clamped to it.
            int32_t size = status.st_size > INT32_MAX ? INT32_MAX : (int32_t)status.st_size;
            // The one allocation is the entry's owned copy and its containing file, and from
            // prefix_length on it is the relative name.
            add_index_entry(full, full, full + prefix_length, size, source_number);
        }
    }
    closedir(dir);
    return 1;
}

static int is_archive_name(const char *name)
{
    size_t length = strlen(name);
    // At least 5 bytes, so a name that is only ".saf" does not count; the suffix is compared
    // without case.
    return length >= 5 && !compare_names_without_case(name + length - 4, ".saf");
}

// One header line into line (at most ARCHIVE_LINE_SIZE - 1 bytes, through the
// newline); its length in bytes, 0 at the end of the file or on an error.
static size_t read_archive_line(FILE *stream, char *line)
{
    size_t length = 0;
    while (length < ARCHIVE_LINE_SIZE - 1) {
        int c = getc_unlocked(stream);
        if (c == EOF)
            break;
        line[length++] = (char)c;
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    return length;
}

// The member name: the rest of the line after one separator, runs of '/'
// collapsed.
static char *copy_member_name(const char *start, const char *newline)
{
    // The output is never longer than the input, so this size is enough.
    char *name = (char *)checked_malloc((size_t)(newline - start) + 1);
    if (!name)
        return nullptr;
    char *out = name;
    for (const char *in = start; in < newline; in++)
        if (*in != '/' || out == name || out[-1] != '/')
            *out++ = *in;
    *out = '\0';
    return name;
}

// Both BROKEN and REFUSED make read_archive drop every entry of the archive; REFUSED means a
// message has been logged.
enum ArchiveHeader { HEADER_BROKEN, HEADER_COMPLETE, HEADER_REFUSED };

// Reads the header lines, adding one entry per member with its offset from
// the start of the data for now.
static ArchiveHeader read_archive_header(FILE *stream, const char *path, int archive_number,
                                         int64_t *header_length)
{
    char line[ARCHIVE_LINE_SIZE];
    int64_t data_length = 0;
    for (;;) {
        size_t length = read_archive_line(stream, line);
        // A line with no newline comes from the end of the file, a read error or a line too long
        // for the buffer.
        if (!length || line[length - 1] != '\n')
            return HEADER_BROKEN;
        *header_length += (int64_t)length;
        // The line "-\n" ends the header; its length counts toward the header length like every
        // other line.
        if (length == 2 && line[0] == '-')
            return HEADER_COMPLETE;
        char *end;
        errno = 0;
        // A line is a decimal size, one separator byte and the name. errno is cleared so an ERANGE
        // can be told apart from a leftover value.
        long size = strtol(line, &end, 10);
        if (end == line)
            return HEADER_BROKEN;
        const char *newline = line + length - 1;
        // With nothing between the number and the newline, the name is empty.
        const char *name_start = end < newline ? end + 1 : newline;
        if (size < 0 || size > INT32_MAX || errno == ERANGE) {
            // The name as far as its line goes: the newline stays out of the log.
            int shown = newline - name_start < 200 ? (int)(newline - name_start) : 200;
            log_printf("Archive %.900s refused: member '%.*s' has a bad size\n", path, shown, name_start);
            return HEADER_REFUSED;
        }
        // A member dropped for want of memory still takes its bytes, so the
        // offsets of the members after it stay right.
        int32_t offset = (int32_t)(data_length < INT32_MAX ? data_length : INT32_MAX);
        data_length += size;
        char *name = copy_member_name(name_start, newline);
        if (!name)
            continue;
        // The owned name is also the relative name; the containing file is the archive's path,
        // which belongs to its own loose entry.
        FileIndexEntry *entry = add_index_entry(name, path, name, (int32_t)size, archive_number);
        if (entry)
            entry->data_offset = offset;
    }
}

static void read_archive(const char *path, int archive_number)
{
    tick_busy_indicator();
    FILE *stream = fopen(path, "rb");
    if (!stream)
        return;
    // Entries from first on are this archive's members, so they can be checked or dropped
    // together.
    int first = file_index.count;
    int64_t header_length = 0;
    ArchiveHeader header = read_archive_header(stream, path, archive_number, &header_length);
    struct stat status;
    // The length is read before the stream closes. If it cannot be read, it counts as 0 and every
    // member then runs past its end.
    int64_t archive_length = fstat(fileno(stream), &status) == 0 ? (int64_t)status.st_size : 0;
    fclose(stream);
    if (header == HEADER_COMPLETE) {
        for (int i = first; i < file_index.count; i++) {
            FileIndexEntry *entry = index_entry(i);
            // Example: a 40-byte header and a member at data offset 100 of size 20 sit at 140 and
            // need an archive of at least 160 bytes.
            int64_t offset = header_length + entry->data_offset;
            if (offset + entry->size > archive_length || offset + entry->size > INT32_MAX) {
                log_printf("Archive %.900s refused: member '%.200s' runs past its end\n", path,
                           entry->name_copy);
                header = HEADER_REFUSED;
                break;
            }
            entry->data_offset = (int32_t)offset;
        }
    }
    // All or nothing: one bad member drops every member of the archive and frees their names.
    if (header != HEADER_COMPLETE) {
        for (int i = first; i < file_index.count; i++)
            checked_free(index_entry(i)->name_copy);
        file_index.count = first;
    }
}

static void sort_file_index(void)
{
    heap_sort(file_index.data, file_index.count, sizeof(FileIndexEntry), compare_index_entries);
}

static void build_file_list(void)
{
    file_list = (const char **)checked_malloc(((size_t)file_index.count + 1) * sizeof *file_list);
    if (!file_list)
        return;
    int kept = 0;
    for (int i = 0; i < file_index.count; i++) {
        const char *name = index_entry(i)->relative_name;
        // The entries are sorted, so names equal without case are adjacent and the first of them,
        // from the lowest source number, is the one listed.
        if (!kept || compare_names_without_case(name, file_list[kept - 1]))
            file_list[kept++] = name;
    }
    file_list[kept] = nullptr;
}

const char *const *build_file_index(void)
{
    static const char *const empty_list[] = {nullptr};
    // Built once; only reset_file_layer clears the flag for a new walk.
    if (file_index_built)
        return file_list ? file_list : empty_list;
    file_index_built = 1;
    init_growable_array(&file_index, sizeof(FileIndexEntry));
    log_printf("Listing directories\n");
    int folders = search_folder_count();
    for (int i = 0; i < folders; i++) {
        const char *folder = get_search_folder(i);
        // Folder i gets source number i, so earlier folders win among entries with the same name.
        index_directory(folder, strlen(folder), i, nullptr);
    }
    // Sorted first so that archives are read, and numbered, in name order.
    sort_file_index();

    log_printf("Listing archives\n");
    int listed = file_index.count;
    // Archive numbers come after every folder number, so a loose file sorts ahead of an archive
    // member of the same name.
    int archive_number = folders;
    // Only the loose entries listed before this loop are looked at; members added by read_archive
    // are never read as archives.
    for (int i = 0; i < listed; i++) {
        const FileIndexEntry *entry = index_entry(i);
        if (is_archive_name(entry->relative_name))
            read_archive(entry->containing_file, archive_number++);
    }
    // The second sort puts the archive members among the loose files for the binary search.
    sort_file_index();

    log_printf("Creating file list\n");
    build_file_list();
    log_printf("File index complete\n");
    return file_list ? file_list : empty_list;
}

int find_index_entry(const char *relative_name)
{
    if (!relative_name || file_index.count <= 0)
        return -1;
    // Lower bound: the first entry not below the name without case, which after sorting has the
    // lowest source number for that name.
    int low = 0, high = file_index.count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (compare_names_without_case(index_entry(middle)->relative_name, relative_name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < file_index.count && !compare_names_without_case(index_entry(low)->relative_name, relative_name))
        return low;
    return -1;
}

int index_contains(const char *relative_name)
{
    return find_index_entry(relative_name) >= 0;
}

// Copies only while a byte is left for the terminator; the rest of the text is cut without notice.
static void append_cut(char *buffer, size_t n, size_t *used, const char *text)
{
    while (*text && *used + 1 < n)
        buffer[(*used)++] = *text++;
    buffer[*used] = '\0';
}

// Writes "relative -> containing" into buffer, cut to n - 1 bytes.
int describe_index_entry(int position, char *buffer, int n)
{
    if (!file_index_built || position < 0 || position >= file_index.count || !buffer || n <= 0)
        return 0;
    const FileIndexEntry *entry = index_entry(position);
    size_t used = 0;
    append_cut(buffer, (size_t)n, &used, entry->relative_name);
    append_cut(buffer, (size_t)n, &used, " -> ");
    append_cut(buffer, (size_t)n, &used, entry->containing_file);
    return 1;
}

// The relative name with ".gz" after it; 0 when it does not fit.
static int compressed_name_of(char (&compressed)[CREATE_FOLDERS_MAX], const char *relative_name)
{
    size_t length = strlen(relative_name);
    // sizeof ".gz" is 4 and counts the terminator, so the whole result, terminator included, must
    // fit.
    if (length + sizeof ".gz" > sizeof compressed)
        return 0;
    memcpy(compressed, relative_name, length);
    memcpy(compressed + length, ".gz", sizeof ".gz");
    return 1;
}

static int open_entry(GameFile *file, int position, int gzip)
{
    const FileIndexEntry *entry = index_entry(position);
    FILE *stream = fopen(entry->containing_file, "rb");
    if (!stream)
        return 0;
    init_game_file(file, stream, entry->data_offset, (uint32_t)entry->size);
    // A loose file starts at offset 0, an archive member at its data offset. On failure the stream
    // is closed and cleared from the handle.
    if (fseeko(stream, entry->data_offset, SEEK_SET) != 0 || (gzip && !start_gzip_stream(file))) {
        fclose(stream);
        file->stream = nullptr;
        return 0;
    }
    return 1;
}

int open_index_entry(GameFile *file, const char *relative_name)
{
    if (!file_index_built)
        return 0;
    int chosen = find_index_entry(relative_name);
    char compressed_name[CREATE_FOLDERS_MAX];
    int compressed = compressed_name_of(compressed_name, relative_name) ? find_index_entry(compressed_name) : -1;
    int gzip = 0;
    // The ".gz" entry is chosen only when its source number is lower; on a tie the plain file
    // wins.
    if (compressed >= 0 &&
        (chosen < 0 || index_entry(compressed)->source_number < index_entry(chosen)->source_number)) {
        chosen = compressed;
        gzip = 1;
    }
    return chosen >= 0 && open_entry(file, chosen, gzip);
}

// An entry under the name that the search folders do not give already: a
// loose file under exactly the name (or its ".gz") is a folder's own.
static int entry_beyond_folders(int position, const char *name)
{
    const FileIndexEntry *entry = index_entry(position);
    return compare_names_without_case(entry->relative_name, name) == 0 &&
           (entry->source_number >= search_folder_count() || strcmp(entry->relative_name, name) != 0);
}

int open_index_entry_number(GameFile *file, const char *relative_name, int number, char *where, int size)
{
    if (!file_index_built || number < 0)
        return -1;
    // The entries of the plain name and those of the ".gz" name, merged by
    // their source numbers (plain first).
    char compressed_name[CREATE_FOLDERS_MAX];
    // An empty name stands for a ".gz" name that does not fit, and its cursor starts at -1.
    const char *names[2] = {relative_name, compressed_name_of(compressed_name, relative_name) ? compressed_name : ""};
    int next[2];
    for (int k = 0; k < 2; k++)
        next[k] = names[k][0] ? find_index_entry(names[k]) : -1;
    for (;;) {
        // Entries that entry_beyond_folders rejects are skipped and not counted.
        for (int k = 0; k < 2; k++)
            while (next[k] >= 0 && next[k] < file_index.count &&
                   compare_names_without_case(index_entry(next[k])->relative_name, names[k]) == 0 &&
                   !entry_beyond_folders(next[k], names[k]))
                next[k]++;
        int live[2];
        for (int k = 0; k < 2; k++)
            live[k] = next[k] >= 0 && next[k] < file_index.count &&
                      compare_names_without_case(index_entry(next[k])->relative_name, names[k]) == 0;
        if (!live[0] && !live[1])
            return -1;
        // k = 1 picks the ".gz" entry, only when it comes from a lower source; k is also the gzip
        // flag for open_entry.
        int k = !live[0] || (live[1] && index_entry(next[1])->source_number < index_entry(next[0])->source_number);
        // number counts the live entries still to skip. Example: number 1 passes over the first
        // live entry and opens the second.
        if (number-- == 0) {
            describe_index_entry(next[k], where, size);
            return open_entry(file, next[k], k);
        }
        next[k]++;
    }
}

// Freeing each name_copy also frees the containing-file paths of the loose entries, which archive
// entries and file_list point into, so they all go together.
static void free_index_entries(void)
{
    for (int i = 0; i < file_index.count; i++)
        checked_free(index_entry(i)->name_copy);
    free_growable_array(&file_index);
    checked_free(file_list);
    file_list = nullptr;
}

void free_file_index(void)
{
    free_search_folders();
    free_index_entries();
}

void reset_file_layer(void)
{
    // The folders are forgotten here, where free_file_index frees them, so they can be set up
    // again from the folders as they are then.
    forget_search_folders();
    free_index_entries();
    file_index_built = 0;
}
