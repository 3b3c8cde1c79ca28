/* Draws the program's pictures into resources/: the logo (bitmap 205), the space-key
 * hints (PNG 206 and 210), the saved notice (PNG 208), the offline notice (PNG 212),
 * the notice that the pictures folder is missing (PNG 214), the notice that the
 * user's photo folders cannot be read (PNG 216),
 * the preview picture (bitmap 202) and the icon (128). The build embeds the committed files; run this only to change them.
 *
 *   tools/make_resources.sh            (needs libcairo2-dev, libpango1.0-dev, fonts-dejavu-core)
 */
#include <math.h>
#include <pango/pangocairo.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prefix of each output path; main may point it at its argument. The directory must exist, since
   opening a file does not create it. */
static const char* out_dir = "resources";

/* Does not return, so callers go on without checking their results again. */
static void die(const char* what) {
  fprintf(stderr, "make_resources: %s\n", what);
  exit(1);
}

/* The caller closes the file. Binary mode matters where text mode would expand byte 10 into a line
   break pair and shift everything behind it. */
static FILE* open_out(const char* name) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", out_dir, name);
  FILE* f = fopen(path, "wb");
  if (!f) die(path);
  return f;
}

/* Low byte first, as both BMP and ICO files require: 0x1234 is written as 34 12. */
static void put16(FILE* f, unsigned v) { fputc(v & 255, f), fputc((v >> 8) & 255, f); }
/* Low half first, so 2835 (0x0B13) becomes 13 0B 00 00. */
static void put32(FILE* f, unsigned v) { put16(f, v & 0xFFFF), put16(f, v >> 16); }

/* Adds a path and leaves colour and filling to the caller. Cairo joins one arc to the next with a
   straight line, so the four corners, taken clockwise from the top right, give the sides too. The
   new sub-path keeps an earlier current point from being joined to the first corner. Keep r within
   half the shorter side. */
static void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

/* A bottom-up Windows bitmap file of the surface: 24 bits, or 32 bits keeping the
 * alpha in the fourth byte with the colours divided back out of it. */
static void write_bmp(cairo_surface_t* s, const char* name, int bits) {
  /* Finishes pending drawing, so that the memory read below holds the final pixels. */
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  /* Cairo chooses the stride, so source rows are found through it and not through 4 * w. */
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  /* BMP rows are padded to whole 4-byte units. Three pixels at 24 bits are 72 bits: (72 + 31) / 32
     = 3 units, 12 bytes for 9 bytes of colour. */
  int row = ((w * bits + 31) / 32) * 4;
  FILE* f = open_out(name);
  fputc('B', f), fputc('M', f);
  /* File size, a reserved field and the offset of the pixels, which follow the 14-byte and 40-byte
     headers. The 160 x 39 logo at 32 bits has rows of 640 bytes, so its file has 54 + 24960 =
     25014 bytes. */
  put32(f, 14 + 40 + row * h), put32(f, 0), put32(f, 14 + 40);
  /* A positive height tells readers that the bottom row comes first, which the loop below relies
     on. */
  put32(f, 40), put32(f, w), put32(f, h), put16(f, 1), put16(f, bits), put32(f, 0), put32(f, row * h);
  put32(f, 2835), put32(f, 2835), put32(f, 0), put32(f, 0);
  unsigned char* line = calloc(row, 1);
  for (int y = h - 1; y >= 0; --y) {
    memset(line, 0, row);
    for (int x = 0; x < w; ++x) {
      uint32_t p;
      /* A cairo pixel is one 32-bit word in the machine's byte order. Copying it as a word lets
         the shifts find the channels on either order. */
      memcpy(&p, px + y * stride + 4 * x, 4);
      unsigned a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      /* Cairo stores colours multiplied by alpha. With a = 128 a stored 64 becomes (64 * 255 + 64)
         / 128 = 128. Alpha 0 would divide by zero and 255 changes nothing, so both are left out.
         In a 24-bit picture the top byte carries no alpha and is ignored. */
      if (bits == 32 && a > 0 && a < 255) {
        r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
      }
      unsigned char* o = line + x * (bits / 8);
      /* BMP pixels are stored blue, green, red. */
      o[0] = b, o[1] = g, o[2] = r;
      if (bits == 32) o[3] = a;
    }
    fwrite(line, 1, row, f);
  }
  free(line);
  fclose(f);
}

/* Cairo divides the alpha out of the colours itself here, so the surface is passed as drawn. */
static void write_png(cairo_surface_t* s, const char* name) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", out_dir, name);
  if (cairo_surface_write_to_png(s, path) != CAIRO_STATUS_SUCCESS) die(path);
}

/* The caller owns the returned layout and releases it with g_object_unref. The text is read as
   Pango markup, so a literal "&" or "<" in it has to be escaped. */
static PangoLayout* text_layout(cairo_t* cr, const char* markup, const char* font, int width) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  /* The layout keeps its own copy of the description. */
  pango_font_description_free(desc);
  /* Pango measures in 1/1024 pixel: the 552 pixels of a hint become 565248 units. */
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_markup(layout, markup, -1);
  return layout;
}

/* A w x h surface holding a black panel with corners of radius r at alpha 0..255,
 * ready for drawing over it. */
static cairo_t* panel(cairo_surface_t** s, int w, int h, double r, int alpha) {
  *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  /* The caller has to destroy both this context and the surface handed back through s. */
  cairo_t* cr = cairo_create(*s);
  /* SOURCE replaces the pixels instead of blending, so the panel gets exactly the given alpha: 179
     / 255 is about 0.70. */
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  rounded_rect(cr, 0, 0, w, h, r);
  cairo_set_source_rgba(cr, 0, 0, 0, alpha / 255.0);
  cairo_fill(cr);
  /* Back to cairo's default, so that the caller's text blends over the panel. */
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  return cr;
}

/* A black panel with curved corners at alpha 179 and white text centred on it. */
static void notice(const char* name, int w, int h, const char* markup, const char* font) {
  cairo_surface_t* s;
  cairo_t* cr = panel(&s, w, h, 18, 179);
  /* 48 leaves 24 pixels on either side, matching the x of the move below; the two have to change
     together. */
  PangoLayout* layout = text_layout(cr, markup, font, w - 48);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  /* Horizontal centring comes from the layout's alignment, and this adds the vertical part. The
     height is measured after wrapping, so it covers all lines. */
  cairo_move_to(cr, 24, (h - th) / 2.0);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  write_png(s, name);
  cairo_surface_destroy(s);
}

/* One line of light text on a lighter panel, as small as the text: a notice meant to
 * sit in a corner without drawing the eye. */
static void line_notice(const char* name, const char* text, const char* font) {
  /* The panel is sized from its text, but a layout needs a context before it can be measured; a
     surface of one pixel provides it. */
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pc = cairo_create(probe);
  PangoLayout* measure = text_layout(pc, text, font, 2000);
  pango_layout_set_width(measure, -1);
  int tw, th;
  pango_layout_get_pixel_size(measure, &tw, &th);
  g_object_unref(measure);
  cairo_destroy(pc);
  cairo_surface_destroy(probe);

  const int pad_x = 12, pad_y = 5;
  /* Text of 400 x 15 pixels would give a panel of 424 x 25. */
  const int w = tw + 2 * pad_x, h = th + 2 * pad_y;
  cairo_surface_t* s;
  cairo_t* cr = panel(&s, w, h, 8, 128);
  PangoLayout* layout = text_layout(cr, text, font, 2000);
  /* Removes the width of 2000 given above. With it the text would be centred in 2000 pixels and
     start far outside the panel. */
  pango_layout_set_width(layout, -1);
  cairo_move_to(cr, pad_x, pad_y);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  write_png(s, name);
  cairo_surface_destroy(s);
}

static void logo(void) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 39);
  cairo_t* cr = cairo_create(s);
  /* White panel, square on the left where it meets the frame's edge, round on the right. */
  cairo_new_sub_path(cr);
  /* The sides again come from cairo joining the points: from this corner to the start of the first
     arc at (150, 0), and between the two arcs. */
  cairo_move_to(cr, 0, 0);
  cairo_arc(cr, 160 - 10, 10, 10, -M_PI / 2, 0);
  cairo_arc(cr, 160 - 10, 39 - 10, 10, 0, M_PI / 2);
  cairo_line_to(cr, 0, 39);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  /* A small aperture mark before the name. */
  cairo_arc(cr, 15, 19.5, 8, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.93, 0.42, 0.09);
  cairo_fill(cr);
  /* A white disc on the orange one leaves a ring between radius 3.5 and 8. */
  cairo_arc(cr, 15, 19.5, 3.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  PangoLayout* layout = text_layout(cr, "<b>Тарвик</b>.Люметта", "DejaVu Sans Condensed 12px", 400);
  pango_layout_set_width(layout, -1);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  /* Centres the name between x = 28, clear of the mark that ends at 23, and a margin of 6 on the
     right. Of the 126 pixels there a name 110 wide leaves 16, so it starts at 28 + 8 = 36. */
  cairo_move_to(cr, 28 + (160 - 28 - 6 - tw) / 2.0, (39 - th) / 2.0);
  cairo_set_source_rgb(cr, 0.13, 0.13, 0.16);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  /* 32 bits keep the transparent corners outside the two arcs. */
  write_bmp(s, "logo_205.bmp", 32);
  cairo_surface_destroy(s);
}

/* Adds a leaf shape from (x, y) to its tip at distance len, made of two mirrored curves; the
   caller fills it. As y grows downwards, a negative angle turns the tip up. Curves stay inside
   their control points, so the shape reaches about two thirds of width to either side. */
static void feather(cairo_t* cr, double x, double y, double len, double width, double angle) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, 0, 0);
  cairo_curve_to(cr, len * 0.3, -width, len * 0.8, -width * 0.8, len, 0);
  cairo_curve_to(cr, len * 0.8, width * 0.8, len * 0.3, width, 0, 0);
  /* Path points are converted as they are added, so undoing the rotation leaves the shape where it
     is. */
  cairo_restore(cr);
}

/* A hummingbird hovering at a flower, on light grey. */
static void hummingbird(cairo_t* cr) {
  /* Coordinates are fixed for the 152 x 112 preview, and parts are drawn from back to front, so
     moving a block changes what covers what. */
  cairo_set_source_rgb(cr, 0.86, 0.86, 0.87);
  cairo_paint(cr);
  /* Flower: a stem, leaves and a pink trumpet opening towards the bird's beak. */
  cairo_set_source_rgb(cr, 0.25, 0.55, 0.22);
  cairo_set_line_width(cr, 2.2);
  cairo_move_to(cr, 22, 112);
  cairo_curve_to(cr, 20, 90, 28, 75, 26, 58);
  cairo_stroke(cr);
  feather(cr, 23, 92, 16, 5, -2.4);
  /* Filling uses up the path, so the next leaf starts afresh with its own fill. */
  cairo_fill(cr);
  feather(cr, 24, 82, 14, 4, -0.6);
  cairo_fill(cr);
  cairo_pattern_t* petal = cairo_pattern_create_linear(20, 60, 40, 40);
  cairo_pattern_add_color_stop_rgb(petal, 0, 0.78, 0.10, 0.38);
  cairo_pattern_add_color_stop_rgb(petal, 1, 0.98, 0.45, 0.65);
  cairo_set_source(cr, petal);
  cairo_move_to(cr, 24, 60);
  cairo_curve_to(cr, 26, 50, 30, 44, 34, 36);
  cairo_curve_to(cr, 40, 38, 44, 42, 46, 46);
  cairo_curve_to(cr, 38, 48, 32, 54, 28, 62);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_pattern_destroy(petal);
  cairo_set_source_rgb(cr, 0.99, 0.85, 0.25);
  cairo_arc(cr, 40, 40, 2.2, 0, 2 * M_PI);
  cairo_fill(cr);

  /* Far wing, blurred by motion: a few translucent copies. */
  for (int i = 0; i < 4; ++i) {
    cairo_set_source_rgba(cr, 0.30, 0.42, 0.40, 0.22);
    /* The copies turn from -1.95 to -1.59 radians. Where all four overlap, an alpha of 0.22 adds
       up to about 0.63, so the middle looks denser than the edges. */
    feather(cr, 92, 50, 44, 9, -1.95 + i * 0.12);
    cairo_fill(cr);
  }
  /* Tail. */
  cairo_set_source_rgb(cr, 0.12, 0.30, 0.28);
  feather(cr, 108, 66, 30, 5, 0.55);
  cairo_fill(cr);
  feather(cr, 108, 66, 28, 5, 0.85);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.90, 0.95, 0.92);
  feather(cr, 126, 78, 8, 2.5, 0.7);
  cairo_fill(cr);
  /* Body: emerald back, paler belly. */
  cairo_pattern_t* body = cairo_pattern_create_linear(70, 40, 100, 75);
  cairo_pattern_add_color_stop_rgb(body, 0, 0.05, 0.62, 0.45);
  cairo_pattern_add_color_stop_rgb(body, 0.6, 0.10, 0.48, 0.52);
  cairo_pattern_add_color_stop_rgb(body, 1, 0.80, 0.86, 0.78);
  /* Set before the transformation below: a pattern is tied to the coordinates in force at this
     call, so the gradient stays in picture coordinates. */
  cairo_set_source(cr, body);
  cairo_save(cr);
  cairo_translate(cr, 90, 58);
  cairo_rotate(cr, 0.55);
  /* A unit circle under this scale becomes an ellipse with half-axes 24 and 11, tilted by the
     rotation. The throat is made the same way. */
  cairo_scale(cr, 24, 11);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  cairo_pattern_destroy(body);
  /* Head. */
  cairo_set_source_rgb(cr, 0.06, 0.50, 0.40);
  cairo_arc(cr, 72, 44, 9, 0, 2 * M_PI);
  cairo_fill(cr);
  /* Ruby throat. */
  cairo_pattern_t* throat = cairo_pattern_create_radial(70, 52, 1, 70, 52, 8);
  cairo_pattern_add_color_stop_rgb(throat, 0, 1.0, 0.15, 0.30);
  cairo_pattern_add_color_stop_rgb(throat, 1, 0.70, 0.02, 0.20);
  cairo_set_source(cr, throat);
  cairo_save(cr);
  cairo_translate(cr, 72, 52);
  cairo_rotate(cr, 0.4);
  cairo_scale(cr, 7, 4.5);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  cairo_pattern_destroy(throat);
  /* Long thin beak reaching into the flower. */
  cairo_set_source_rgb(cr, 0.10, 0.10, 0.10);
  cairo_set_line_width(cr, 1.6);
  /* The round cap stays set and also shapes the ends of the feather lines drawn last. */
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 64, 41);
  cairo_line_to(cr, 44, 42);
  cairo_stroke(cr);
  /* Eye with a highlight. */
  cairo_arc(cr, 70, 41, 1.9, 0, 2 * M_PI);
  /* The beak's near-black colour is still the source here. */
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, 69.5, 40.4, 0.6, 0, 2 * M_PI);
  cairo_fill(cr);
  /* Near wing, raised, with a few feather lines. */
  for (int i = 0; i < 3; ++i) {
    cairo_set_source_rgba(cr, 0.22, 0.36, 0.34, 0.45);
    /* Turns from -1.35 to -1.55, so these translucent copies trail behind the solid wing at -1.25. */
    feather(cr, 88, 52, 46, 10, -1.35 - i * 0.10);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.16, 0.30, 0.29);
  feather(cr, 88, 52, 46, 10, -1.25);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.55, 0.70, 0.66, 0.8);
  cairo_set_line_width(cr, 0.7);
  for (int i = 1; i <= 3; ++i) {
    cairo_save(cr);
    cairo_translate(cr, 88, 52);
    cairo_rotate(cr, -1.25);
    cairo_move_to(cr, 6, 0);
    /* In the wing's own coordinates the lines end at (38, -3.5), (32, 0) and (26, 3.5), a fan
       inside its outline. */
    cairo_line_to(cr, 44 - i * 6, (i - 2) * 3.5);
    cairo_restore(cr);
    cairo_stroke(cr);
  }
}

static void preview(void) {
  /* No alpha is needed, because the drawing starts by painting the whole surface. */
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 152, 112);
  cairo_t* cr = cairo_create(s);
  hummingbird(cr);
  cairo_destroy(cr);
  write_bmp(s, "preview_202.bmp", 24);
  cairo_surface_destroy(s);
}

/* Cairo hands over a PNG in pieces and calls this for each one. The array copies the bytes and
   grows as needed; a status other than success would stop the writing. */
static cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  GByteArray* bytes = closure;
  g_byte_array_append(bytes, data, length);
  return CAIRO_STATUS_SUCCESS;
}

/* The icon: an orange aperture ring on a dark rounded square, as PNG entries of an ICO file. */
static void icon(void) {
  static const int sizes[] = {16, 32, 48, 256};
  /* Has to match the number of sizes above. A constant is needed so that images is an ordinary
     fixed array. */
  enum { count = 4 };
  GByteArray* images[count];
  for (int i = 0; i < count; ++i) {
    int n = sizes[i];
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t* cr = cairo_create(s);
    /* The drawing uses a 32-unit grid at every size: the factor is 0.5 for 16 pixels and 8 for
       256. */
    cairo_scale(cr, n / 32.0, n / 32.0);
    rounded_rect(cr, 1, 1, 30, 30, 6);
    cairo_set_source_rgb(cr, 0.14, 0.16, 0.20);
    cairo_fill(cr);
    cairo_arc(cr, 16, 16, 10, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.93, 0.42, 0.09);
    cairo_fill(cr);
    cairo_arc(cr, 16, 16, 4.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.14, 0.16, 0.20);
    cairo_fill(cr);
    cairo_arc(cr, 19.5, 12.5, 1.6, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    /* The PNGs are collected in memory first, because the directory in front of them needs their
       lengths. */
    images[i] = g_byte_array_new();
    cairo_surface_write_to_png_stream(s, append, images[i]);
    cairo_surface_destroy(s);
  }
  FILE* f = open_out("icon_128.ico");
  put16(f, 0), put16(f, 1), put16(f, count);
  /* The first image follows the 6-byte header and four 16-byte entries, at byte 70. An image of
     500 bytes would put the next at 570. */
  unsigned offset = 6 + 16 * count;
  for (int i = 0; i < count; ++i) {
    /* Width and height have one byte each, and 256 & 255 gives 0, which is how an icon directory
       states 256. */
    fputc(sizes[i] & 255, f), fputc(sizes[i] & 255, f), fputc(0, f), fputc(0, f);
    put16(f, 1), put16(f, 32), put32(f, images[i]->len), put32(f, offset);
    offset += images[i]->len;
  }
  /* Same order as the entries above, since their offsets assume it. */
  for (int i = 0; i < count; ++i) {
    fwrite(images[i]->data, 1, images[i]->len, f);
    g_byte_array_free(images[i], TRUE);
  }
  fclose(f);
}

/* The pictures with text, once in Russian and once in English (the "_en" twins);
 * `english` names the language. */
static void text_pictures(int english) {
  const char* font = "DejaVu Sans 16px";
  const char* first = english ? "You can save a photo you like by pressing the space bar."
                              : "Понравившуюся фотографию можно сохранить, нажав на клавишу «пробел».";
  char markup[1024];
  snprintf(markup, sizeof markup, "%s\n<span size=\"50%%\"> </span>\n%s", first,
           english ? "The photo will be saved in the “My Pictures” folder."
                   : "Фотография будет сохранена в папке «Мои рисунки» («My Pictures»).");
  notice(english ? "hint_206_en.png" : "hint_206.png", 600, 170, markup, font);
  snprintf(markup, sizeof markup, "%s\n<span size=\"50%%\"> </span>\n%s", first,
           english ? "The photo will be saved in the “Pictures” folder."
                   : "Фотография будет сохранена в папке «Изображения» («Pictures»).");
  notice(english ? "hint_210_en.png" : "hint_210.png", 600, 170, markup, font);
  notice(english ? "saved_208_en.png" : "saved_208.png", 500, 80, english ? "Photo saved" : "Фотография сохранена",
         "DejaVu Sans 20px");
  notice(english ? "nofolder_214_en.png" : "nofolder_214.png", 500, 80,
         english ? "Photo not saved: there is no “Pictures” folder"
                 : "Фотография не сохранена: нет папки «Изображения»",
         "DejaVu Sans 20px");
  line_notice(english ? "offline_212_en.png" : "offline_212.png",
              english ? "No connection to the photo service. Showing saved photos."
                      : "Нет связи с фотосервисом. Показываются сохранённые фотографии.",
              "DejaVu Sans 13px");
  line_notice(english ? "nophotofolder_216_en.png" : "nophotofolder_216.png",
              english ? "The photo folder cannot be read. Showing the default photos."
                      : "Папка с фотографиями недоступна. Показываются фотографии по умолчанию.",
              "DejaVu Sans 13px");
}

int main(int argc, char** argv) {
  if (argc > 1) out_dir = argv[1];
  text_pictures(0);
  text_pictures(1);
  logo();
  preview();
  icon();
  return 0;
}
