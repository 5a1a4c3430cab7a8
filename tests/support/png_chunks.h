// PNG files put together chunk by chunk with zlib, for the tests and the fuzz
// seeds: any chunk with its CRC, an image of one bit a pixel whose rows are
// all zero, which declares a huge size in a small file (16384 x 16384
// compresses to about 32 KB), and 16-bit grey images with chosen row
// filters, zlib window and IDAT cuts.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

inline std::string png_big_endian(uint32_t value)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += (char)(value >> shift & 0xff);
    return bytes;
}

// One chunk: length, type, data and CRC.
inline std::string png_chunk(const char *type, const std::string &data)
{
    std::string body = std::string(type) + data;
    uLong crc = crc32(crc32(0, nullptr, 0), (const Bytef *)body.data(), (uInt)body.size());
    return png_big_endian((uint32_t)data.size()) + body + png_big_endian((uint32_t)crc);
}

// A width x height image of depth bits a pixel (a palette of one colour, or
// grey), every row zero, compressed at level 9.
inline std::string zero_png(int width, int height, int depth, bool palette)
{
    std::string header = png_big_endian((uint32_t)width) + png_big_endian((uint32_t)height);
    header += std::string(1, (char)depth) + std::string(1, palette ? '\3' : '\0') + std::string(3, '\0');
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    deflateInit(&zs, 9);
    std::vector<uint8_t> row(1 + ((size_t)width * depth + 7) / 8, 0);   // the filter byte and the bits
    std::vector<uint8_t> out(1 << 16);
    std::string packed;
    for (int y = 0; y <= height; y++) {
        int last = y == height;
        zs.next_in = row.data();
        zs.avail_in = last ? 0 : (uInt)row.size();
        do {
            zs.next_out = out.data();
            zs.avail_out = (uInt)out.size();
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append((const char *)out.data(), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header);
    if (palette)
        png += png_chunk("PLTE", std::string("\x40\x80\xc0", 3));
    return png + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

inline std::string zero_one_bit_png(int width, int height, bool palette)
{
    return zero_png(width, height, 1, palette);
}

// A 16-bit grey PNG: row y filtered with filters[y % count]
// (against the unfiltered row above, zeros above the first), the stream
// deflated with the given window bits and cut into IDAT chunks of at most
// idat_size bytes.
struct GreyPng {
    int width = 5, height = 4;
    std::vector<int> filters = {0};
    int window_bits = 15;
    size_t idat_size = 1 << 20;
    int interlace = 0;
    std::string before_idat;   // whole chunks put before the first IDAT
    std::string stream_tail;   // bytes after the zlib stream
    bool end = true;           // the IEND chunk
};

// Samples for one: a mix of big and small steps, the same for the same size.
inline std::vector<uint16_t> grey_png_samples(const GreyPng &g)
{
    std::vector<uint16_t> samples((size_t)g.width * g.height);
    std::mt19937 random(g.width * 131 + g.height);
    for (auto &v : samples)
        v = (uint16_t)(random() >> (random() % 2 ? 0 : 9));
    return samples;
}

inline std::string make_grey_png(const GreyPng &g, const std::vector<uint16_t> &samples)
{
    size_t bytes = (size_t)g.width * 2;
    std::vector<uint8_t> raw, prior(bytes, 0), row(bytes);
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
            row[2 * x] = (uint8_t)(samples[(size_t)y * g.width + x] >> 8);
            row[2 * x + 1] = (uint8_t)samples[(size_t)y * g.width + x];
        }
        int filter = g.filters[(size_t)y % g.filters.size()];
        raw.push_back((uint8_t)filter);
        for (size_t i = 0; i < bytes; i++) {
            int a = i >= 2 ? row[i - 2] : 0, b = prior[i], c = i >= 2 ? prior[i - 2] : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                          : filter == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) : 0;
            raw.push_back((uint8_t)(row[i] - predictor));
        }
        prior = row;
    }
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, 6, Z_DEFLATED, g.window_bits, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, raw.size()) + 16);
    zs.next_in = raw.data();
    zs.avail_in = (uInt)raw.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    std::string stream((const char *)out.data(), out.size() - zs.avail_out);
    deflateEnd(&zs);
    stream += g.stream_tail;
    std::string header = png_big_endian((uint32_t)g.width) + png_big_endian((uint32_t)g.height);
    header += std::string("\x10\x00\x00\x00", 4) + std::string(1, (char)g.interlace);
    std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + g.before_idat;
    for (size_t at = 0; at < stream.size(); at += g.idat_size)
        png += png_chunk("IDAT", stream.substr(at, g.idat_size));
    return g.end ? png + png_chunk("IEND", "") : png;
}
