// Writes the image seeds: a small picture as PNG, JPEG and WebP, each after one byte that picks
// the channel layout. Build: cc make_image_seeds.c -lwebp -lm && ./a.out <folder>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webp/encode.h>

static const char* dir;
static void save(const char* name, unsigned char lead, const void* data, size_t n) {
  char path[512];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  fputc(lead, f);
  fwrite(data, 1, n, f);
  fclose(f);
}
static unsigned char buf[1 << 16];
static size_t len;
static void collect(void* ctx, void* data, int n) {
  (void)ctx;
  memcpy(buf + len, data, (size_t)n);
  len += (size_t)n;
}
int main(int argc, char** argv) {
  dir = argc > 1 ? argv[1] : ".";
  enum { W = 8, H = 6 };
  unsigned char px[W * H * 4];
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
  return 0;
}
