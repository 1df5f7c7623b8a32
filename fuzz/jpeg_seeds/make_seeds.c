/* Writes the jpeg_fuzz seeds: a 24 x 16 gradient, baseline, progressive and one scan per
   component. cc make_seeds.c -ljpeg && ./a.out */
#include <stdio.h>
#include <jpeglib.h>
static void write_seed(const char* path, int kind) {
  /* Each entry sends one component with coefficients 0 to 63 at full precision, so the three scans
     give a sequential file without interleaving. */
  static const jpeg_scan_info per_component[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  struct jpeg_compress_struct c; struct jpeg_error_mgr e;
  unsigned char row[24 * 3]; JSAMPROW r = row;
  FILE* f = fopen(path, "wb");
  c.err = jpeg_std_error(&e); jpeg_create_compress(&c); jpeg_stdio_dest(&c, f);
  c.image_width = 24; c.image_height = 16; c.input_components = 3; c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c); jpeg_set_quality(&c, 75, TRUE);
  /* Both scan choices must follow jpeg_set_defaults, which resets the scan script; kind 0 keeps
     that default. */
  if (kind == 1) jpeg_simple_progression(&c);
  if (kind == 2) { c.scan_info = per_component; c.num_scans = 3; }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    /* The largest values are 23 * 10 = 230 and 15 * 15 = 225, so no channel wraps past 255. */
    for (int x = 0; x < 24; ++x) { row[3 * x] = x * 10; row[3 * x + 1] = c.next_scanline * 15; row[3 * x + 2] = 128; }
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c); jpeg_destroy_compress(&c); fclose(f);
}
int main(void) {
  write_seed("baseline.jpg", 0);
  write_seed("progressive.jpg", 1);
  write_seed("multi_scan.jpg", 2);
  return 0;
}
