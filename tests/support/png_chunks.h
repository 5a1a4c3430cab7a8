// PNG files put together chunk by chunk with zlib, for the tests and the fuzz
// seeds: any chunk with its CRC, and an image of one bit a pixel whose rows
// are all zero, which declares a huge size in a small file (16384 x 16384
// compresses to about 32 KB).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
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
