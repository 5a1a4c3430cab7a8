// Fuzz target "camera_keys": camera key files under "@keycam/" (plain,
// damaged gzip, gzip) read into the key list and written back.
#include "fuzz/fuzz_target.h"

#include "core/file.h"
#include "net/camera_keys.h"

#include <cstdio>
#include <string>

namespace {

int run(const uint8_t *data, size_t size)
{
    FuzzSplit input = split_selector(data, size);
    place_input("keycam/fz", input.data, input.size, input.selector % INPUT_FORMS);
    read_camera_keys("fz");
    write_camera_keys("fz");
    clear_camera_keys();
    remove_home_file("keycam/fz");
    remove_data_file("keycam/fz");
    remove_data_file("keycam/fz.gz");
    reset_reader_state();
    return 0;
}

void make_seeds(std::vector<FuzzSeed> *seeds)
{
    seeds->push_back({"keys", std::string(1, '\0') +
                                  "10.0000 2.5000 -3.0000 0.0000 0.3827 0.0000 0.9239 90.00 128\n"
                                  "12.0000 3.0000 -1.0000 0.1000 0.2000 0.0000 0.9747 75.00 256\n"});
    seeds->push_back({"keys-unsorted-crlf", std::string(1, '\0') +
                                                "1 2 3 0 0 0 1 90 300\r\n4 5 6 0 0 0 1 90 100\r\n"});
    seeds->push_back({"keys-short-line", std::string(1, '\0') + "1 2 3 0 0 0 1 90 5\n1 2 3 0 0 0 1 90\n"});
    seeds->push_back({"keys-gzip", std::string(1, '\2') + "0 0 0 0 0 0 1 60 0\n"});
    seeds->push_back({"keys-raw-gzip", std::string(1, '\1') + fuzz_gzip("0 0 0 0 0 0 1 60 0\n")});
    // A first line that does not end: 4 MB of one digit in 4 KB.
    seeds->push_back({"keys-gzip-bomb", std::string(1, '\1') + fuzz_gzip(std::string(4 << 20, '1'))});
}

}  // namespace

RUT_FUZZ_TARGET(camera_keys, run, make_seeds);
