/*
 * Writes a picture as an RGB PNG, one converted row at a time, or reports that the build lacks
 * libpng. Success requires that both libpng and the final close of the file succeed.
 */
#include "platform/host/pngfile.h"

#include <cstdio>
#include <vector>

#ifdef QUORVEX_HAVE_PNG
#include <png.h>
#endif

namespace host {

#ifdef QUORVEX_HAVE_PNG

bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Made before setjmp, so that a jump back from libpng does not skip its destructor.
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    bool ok = png && info;
    // On an error libpng jumps back here, and setjmp then returns non-zero; the cleanup below runs
    // on both paths.
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; y++) {
            const uint32_t* in = pixels + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; x++) {
                // The top byte is dropped: FF102030h gives the bytes 10h, 20h, 30h.
                row[x * 3] = static_cast<png_byte>(in[x] >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(in[x] >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(in[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Buffered data may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = "could not write " + path;
    return ok;
}

#else

bool WritePng(const std::string&, const uint32_t*, int, int, std::string& error) {
    error = "this build has no PNG support (libpng)";
    return false;
}

#endif

}  // namespace host
