// Writes the image seeds: a small picture as PNG (also palette, 16-bit and interlaced), JPEG
// (also progressive and CMYK) and WebP, each after one byte that picks the channel layout.
// Build: cc make_image_seeds.c -lwebp -lpng16 -lturbojpeg -lm && ./a.out <folder>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <png.h>
#include <stb/stb_image_write.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>
#include <webp/encode.h>

// The output folder, set once by main before the first save; every save reads it.
static const char* dir;
// The lead byte goes in front of the picture because the fuzz target takes its first byte modulo 5
// as the channel count and decodes from the second. A file of the same name is overwritten.
static void save(const char* name, unsigned char lead, const void* data, size_t n) {
  char path[512];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  fputc(lead, f);
  fwrite(data, 1, n, f);
  fclose(f);
}
// Both encoders' callbacks append here, so len must be zeroed before each picture, or the new file
// would begin with the previous one's bytes.
static unsigned char buf[1 << 16];
static size_t len;
static void collect(void* ctx, void* data, int n) {
  (void)ctx;
  memcpy(buf + len, data, (size_t)n);
  len += (size_t)n;
}
// Adapts libpng's write callback to collect, so PNGs from either library end up in the same
// buffer.
static void collect_png(png_structp png, png_bytep data, size_t n) {
  (void)png;
  collect(NULL, data, (int)n);
}
// A PNG of w x h from rows already in the file's own layout.
static void png_seed(const char* name, unsigned char lead, int w, int h, int depth, int type, int interlace,
                     unsigned char* rows, size_t stride, const png_color* palette, int colours,
                     const unsigned char* alpha, int alphas) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  len = 0;
  png_set_write_fn(png, NULL, collect_png, NULL);
  png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, depth, type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alpha must be set before png_write_info, which writes the chunks that
  // precede the pixel data.
  if (palette) png_set_PLTE(png, info, palette, colours);
  if (alpha) png_set_tRNS(png, info, alpha, alphas, NULL);
  png_write_info(png, info);
  // Room for 64 rows, so h may not exceed that; the callers pass 6.
  png_bytep row_ptrs[64];
  for (int y = 0; y < h; ++y) row_ptrs[y] = rows + (size_t)y * stride;
  // Taking the whole picture at once lets libpng run the seven Adam7 passes itself when interlace
  // asks for them.
  png_write_image(png, row_ptrs);
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  save(name, lead, buf, len);
}
static void jpeg_seed(const char* name, unsigned char lead, const unsigned char* px, int w, int h, int format,
                      int sampling, int flags) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = NULL;
  unsigned long n = 0;
  // A pitch of 0 means tightly packed rows. With out NULL, TurboJPEG allocates the buffer, which
  // is why tjFree releases it after the save.
  tjCompress2(tj, px, w, 0, h, format, &out, &n, sampling, 80, flags);
  save(name, lead, out, n);
  tjFree(out);
  tjDestroy(tj);
}
int main(int argc, char** argv) {
  dir = argc > 1 ? argv[1] : ".";
  enum { W = 8, H = 6 };
  unsigned char px[W * H * 4];
  // The casts wrap large values: at i = 47 blue is 517, stored as 5. W is even, so alpha
  // alternates between 40 and 255 by column.
  for (int i = 0; i < W * H; ++i) {
    px[i * 4] = (unsigned char)(i * 5);
    px[i * 4 + 1] = (unsigned char)(255 - i * 3);
    px[i * 4 + 2] = (unsigned char)(i * 11);
    px[i * 4 + 3] = (unsigned char)(i % 2 ? 255 : 40);
  }
  len = 0;
  stbi_write_png_to_func(collect, NULL, W, H, 4, px, W * 4);
  save("rgba.png", 4, buf, len);
  len = 0;
  // Reads the first 48 bytes of px as one-channel pixels; the colours don't matter, only that the
  // file is valid.
  stbi_write_png_to_func(collect, NULL, W, H, 1, px, W);
  save("grey.png", 0, buf, len);
  len = 0;
  stbi_write_jpg_to_func(collect, NULL, W, H, 3, px, 80);
  save("rgb.jpg", 3, buf, len);
  uint8_t* webp = NULL;
  size_t n = WebPEncodeRGBA(px, W, H, W * 4, 80, &webp);
  save("rgba.webp", 4, webp, n);
  WebPFree(webp);
  n = WebPEncodeLosslessRGBA(px, W, H, W * 4, &webp);
  save("lossless.webp", 2, webp, n);
  WebPFree(webp);

  // Eight bytes per pixel is more than either layout below needs; the 16-bit RGB rows use six.
  unsigned char rows[W * H * 8];
  const png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 8, 7}};
  const unsigned char alpha[3] = {255, 128, 0};
  // Indices stay within 0..3, the four palette entries. Only three have an alpha value, and PNG
  // treats the remaining one as opaque.
  for (int i = 0; i < W * H; ++i) rows[i] = (unsigned char)(i % 4);
  png_seed("palette.png", 0, W, H, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, rows, W, palette, 4, alpha, 3);
  for (int i = 0; i < W * H * 6; ++i) rows[i] = (unsigned char)(i * 7);
  png_seed("rgb16-interlaced.png", 3, W, H, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, rows, W * 6, NULL, 0,
           NULL, 0);
  jpeg_seed("progressive.jpg", 4, px, W, H, TJPF_RGBX, TJSAMP_420, TJFLAG_PROGRESSIVE);
  // The same four bytes per pixel are read here as C, M, Y and K.
  jpeg_seed("cmyk.jpg", 0, px, W, H, TJPF_CMYK, TJSAMP_444, 0);
  return 0;
}
