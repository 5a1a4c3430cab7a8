// Data sets: writing files, remembering them, packing them into a ".saf"
// archive; gzip encoding; making and clearing the output folders.
#include "tools/datagen/gen_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/log.h"

// The name of the mark file that sets a generator's output folder apart: mark_output_folder writes
// it under the root, while clear_output_folder and output_folder_replaceable only check that it
// exists.
static const char OUTPUT_MARK[] = ".datagen-output";

int make_parent_folders(const char *path)
{
    char partial[DATA_PATH_MAX];
    size_t length = strlen(path);
    if (length >= sizeof partial)
        return 0;
    // The scan starts at index 1 so that a leading '/' never asks for mkdir of an empty path. Only
    // prefixes ending at a '/' are made; for example, "out/a/b.png" makes "out" and then "out/a",
    // but never "b.png".
    for (size_t i = 1; i < length; i++)
        if (path[i] == '/') {
            memcpy(partial, path, i);
            partial[i] = '\0';
            // EEXIST is accepted, so calling this again for the same or an overlapping path
            // succeeds.
            if (mkdir(partial, 0755) != 0 && errno != EEXIST)
                return 0;
        }
    return 1;
}

int open_data_set(DataSet *set, const char *root)
{
    // Zeroing the set starts failures at 0 and names empty before anything can fail.
    memset(set, 0, sizeof *set);
    // snprintf returns the length it wanted, so a result at or above the buffer size means the
    // root was cut short, and it is refused.
    if (snprintf(set->root, sizeof set->root, "%s", root) >= (int)sizeof set->root)
        return 0;
    size_t length = strlen(set->root);
    // Trailing slashes are trimmed but a lone "/" is kept; for example, "out//" becomes "out".
    while (length > 1 && set->root[length - 1] == '/')
        set->root[--length] = '\0';
    char probe[DATA_PATH_MAX + 4];
    // The added '/' makes make_parent_folders create the root itself, since it only makes folders
    // up to the last '/'.
    snprintf(probe, sizeof probe, "%s/", set->root);
    if (!make_parent_folders(probe))
        return 0;
    return init_growable_array(&set->names, sizeof(char *));
}

void close_data_set(DataSet *set)
{
    char **names = (char **)set->names.data;
    for (int i = 0; i < set->names.count; i++)
        checked_free(names[i]);
    free_growable_array(&set->names);
}

static int remember_name(DataSet *set, const char *name)
{
    size_t length = strlen(name);
    char *copy = (char *)checked_malloc(length + 1);
    // No slot is appended unless the copy exists. If the append fails, the copy is released, so
    // the set never holds a name it does not own.
    char **slot = copy ? (char **)append_to_growable_array(&set->names) : nullptr;
    if (!slot) {
        checked_free(copy);
        return 0;
    }
    memcpy(copy, name, length + 1);
    *slot = copy;
    return 1;
}

int put_data_file(DataSet *set, const char *name, const void *bytes, size_t size)
{
    char path[2 * DATA_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", set->root, name);
    FILE *file = make_parent_folders(path) ? fopen(path, "wb") : nullptr;
    int ok = file != nullptr;
    if (file) {
        // A zero size skips fwrite, so an empty file may come with no bytes pointer. fclose is
        // checked because buffered data can still fail to reach the disk there.
        ok = size == 0 || fwrite(bytes, 1, size, file) == size;
        ok = fclose(file) == 0 && ok;
    }
    // The name is remembered only after the file is fully written, so packing and listing never
    // see a failed file. Every failure is logged and counted once.
    if (ok)
        ok = remember_name(set, name);
    if (!ok) {
        log_printf("datagen: can't write '%s'\n", path);
        set->failures++;
    }
    return ok;
}

int put_buffer_file(DataSet *set, const char *name, const ByteBuffer *buffer)
{
    return put_data_file(set, name, buffer->data, buffer->size);
}

int gzip_encode(ByteBuffer *out, const void *bytes, size_t size)
{
    z_stream stream;
    // Appends to out without clearing it first.
    memset(&stream, 0, sizeof stream);
    // Window bits 15 + 16: a gzip wrapper with mtime 0 and no name.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    stream.next_in = (Bytef *)bytes;
    stream.avail_in = (uInt)size;
    uint8_t chunk[65536];
    int status;
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        // Z_FINISH is repeated, each pass emptying up to one 64 KiB chunk into out, until deflate
        // reports the stream end.
        status = deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_ERROR || !buffer_append(out, chunk, sizeof chunk - stream.avail_out)) {
            deflateEnd(&stream);
            return 0;
        }
    } while (status != Z_STREAM_END);
    deflateEnd(&stream);
    return 1;
}

int put_gzip_data_file(DataSet *set, const char *name, const void *bytes, size_t size)
{
    ByteBuffer packed = {};
    char gz_name[DATA_PATH_MAX];
    snprintf(gz_name, sizeof gz_name, "%s.gz", name);
    int ok = gzip_encode(&packed, bytes, size) && put_data_file(set, gz_name, packed.data, packed.size);
    // put_data_file already counts its own failures. A failure is added here only when no packed
    // bytes exist, so one error is not counted twice.
    if (!ok && packed.data == nullptr)
        set->failures++;
    free_buffer(&packed);
    return ok;
}

static int compare_names(const void *a, const void *b)
{
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

const char **sorted_data_names(const DataSet *set, int *count)
{
    *count = set->names.count;
    // One extra slot holds a terminating null. The entries point at the set's own strings and stay
    // valid until close_data_set.
    const char **names = (const char **)checked_malloc(sizeof(char *) * (size_t)(set->names.count + 1));
    if (!names)
        return nullptr;
    memcpy(names, set->names.data, sizeof(char *) * (size_t)set->names.count);
    qsort(names, (size_t)set->names.count, sizeof(char *), compare_names);
    names[set->names.count] = nullptr;
    return names;
}

int read_whole_file(const char *path, ByteBuffer *out)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return 0;
    uint8_t chunk[65536];
    size_t got;
    int ok = 1;
    // The loop stops at end of file, on a read error or when appending fails. ferror then tells a
    // read error from a normal end.
    while (ok && (got = fread(chunk, 1, sizeof chunk, file)) > 0)
        ok = buffer_append(out, chunk, got);
    ok = !ferror(file) && ok;
    fclose(file);
    return ok;
}

int pack_data_set(const DataSet *set, const char *path)
{
    int count = 0;
    const char **names = sorted_data_names(set, &count);
    if (!names || !make_parent_folders(path))
        return 0;
    ByteBuffer header = {};
    int ok = 1;
    // The first pass stats every file to write the header. For example, "a.txt" of 3 bytes and
    // "b.png" of 10 give "3 a.txt\n10 b.png\n-\n". The second pass copies the contents in the same
    // sorted order, so sizes and data line up only if the files do not change between the passes.
    for (int i = 0; ok && i < count; i++) {
        char full[2 * DATA_PATH_MAX];
        snprintf(full, sizeof full, "%s/%s", set->root, names[i]);
        struct stat status;
        ok = stat(full, &status) == 0 && buffer_printf(&header, "%lld %s\n", (long long)status.st_size, names[i]);
    }
    ok = ok && buffer_printf(&header, "-\n");
    FILE *out = ok ? fopen(path, "wb") : nullptr;
    ok = out && fwrite(header.data, 1, header.size, out) == header.size;
    for (int i = 0; ok && i < count; i++) {
        char full[2 * DATA_PATH_MAX];
        snprintf(full, sizeof full, "%s/%s", set->root, names[i]);
        ByteBuffer member = {};
        ok = read_whole_file(full, &member) && (member.size == 0 || fwrite(member.data, 1, member.size, out) == member.size);
        free_buffer(&member);
    }
    if (out)
        ok = fclose(out) == 0 && ok;
    free_buffer(&header);
    checked_free(names);
    if (!ok)
        log_printf("datagen: can't pack '%s'\n", path);
    return ok;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    // A nonzero return stops nftw. FTW_DEPTH hands over a folder only after its contents, so
    // remove finds it empty.
    return remove(path) == 0 ? 0 : -1;
}

int clear_output_folder(const char *root)
{
    struct stat status;
    // A root that does not exist needs no clearing and counts as success.
    if (stat(root, &status) != 0)
        return 1;
    char mark[DATA_PATH_MAX + 32];
    snprintf(mark, sizeof mark, "%s/%s", root, OUTPUT_MARK);
    if (stat(mark, &status) != 0) {
        // Only an empty folder may lack the mark.
        if (rmdir(root) == 0)
            return 1;
        log_printf("datagen: '%s' is not an earlier output; not removed\n", root);
        return 0;
    }
    // FTW_PHYS removes symbolic links themselves rather than following them out of the folder.
    return nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

int output_folder_replaceable(const char *root)
{
    struct stat status;
    if (stat(root, &status) != 0)
        return 1;
    char mark[DATA_PATH_MAX + 32];
    snprintf(mark, sizeof mark, "%s/%s", root, OUTPUT_MARK);
    if (stat(mark, &status) == 0)
        return 1;
    // Only an empty folder may lack the mark.
    DIR *folder = opendir(root);
    // A folder that cannot be opened counts as not empty.
    int empty = folder != nullptr;
    while (struct dirent *entry = folder ? readdir(folder) : nullptr)
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
            empty = 0;
    if (folder)
        closedir(folder);
    if (!empty)
        log_printf("datagen: '%s' is not an earlier output; not replaced\n", root);
    return empty;
}

int making_folder_name(const char *root, long pid, char *out, size_t size)
{
    // For example, root "out" and pid 4321 give "out.making-4321".
    return snprintf(out, size, "%s.making-%ld", root, pid) < (int)size;
}

int clear_abandoned_outputs(const char *root)
{
    char parent[DATA_PATH_MAX] = ".";
    const char *base = root;
    if (const char *slash = strrchr(root, '/')) {
        // A root of "/out" gives parent "/" and base "out", and "data/out" gives "data" and "out";
        // a root with no slash is looked for in ".".
        snprintf(parent, sizeof parent, "%.*s", slash == root ? 1 : (int)(slash - root), root);
        base = slash + 1;
    }
    DIR *folder = opendir(parent);
    if (!folder)
        return 1;
    int ok = 1;
    size_t base_length = strlen(base);
    while (struct dirent *entry = readdir(folder)) {
        const char *name = entry->d_name;
        if (strncmp(name, base, base_length) || strncmp(name + base_length, ".making-", 8))
            continue;
        char *end;
        // Trailing characters, as in "out.making-12x", make *end nonzero. An empty pid parses to
        // 0, and both are skipped.
        long pid = strtol(name + base_length + 8, &end, 10);
        // A folder of a generator still running is its own.
        if (*end || pid <= 0 || kill((pid_t)pid, 0) == 0 || errno != ESRCH)
            continue;
        char path[2 * DATA_PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", parent, name);
        ok = clear_output_folder(path) && ok;
    }
    closedir(folder);
    return ok;
}

int replace_output_folder(const char *made, const char *root)
{
    // The exchange swaps both names at once. made then holds the earlier output, which is cleared.
    if (renameat2(AT_FDCWD, made, AT_FDCWD, root, RENAME_EXCHANGE) == 0)
        return clear_output_folder(made);
    // ENOENT here covers a root that does not exist yet, so a plain rename gives the new output
    // its name.
    if (errno == ENOENT) {
        if (rename(made, root) == 0)
            return 1;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // No exchange on this file system: the earlier output is moved
        // aside whole before the new one takes its name.
        char aside[DATA_PATH_MAX + 32];
        snprintf(aside, sizeof aside, "%s.old", made);
        if (rename(root, aside) == 0) {
            if (rename(made, root) == 0)
                return clear_output_folder(aside);
            // If the new folder cannot take the name, the earlier output is moved back under root.
            rename(aside, root);
        }
    }
    log_printf("datagen: '%s' could not replace '%s': %s\n", made, root, strerror(errno));
    return 0;
}

int mark_output_folder(const char *root)
{
    char mark[DATA_PATH_MAX + 32];
    snprintf(mark, sizeof mark, "%s/%s", root, OUTPUT_MARK);
    // Making the mark's parents also creates root when it is missing.
    if (!make_parent_folders(mark))
        return 0;
    FILE *file = fopen(mark, "wb");
    if (!file)
        return 0;
    // The text is only for people: clear_output_folder checks that the mark exists and never reads
    // it.
    int ok = fputs("generated game data; removed by the next run of the generator\n", file) != EOF;
    return fclose(file) == 0 && ok;
}
