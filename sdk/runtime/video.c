/* video.c: the frame buffer: the video interface set up for 320 x 240 or 640 x 480 at 16 bits,
 * and drawing into it. */
#include <pelko64.h>
#include <string.h>

/* Room for the larger mode; a program that never calls pelko_video_init links without it. */
static uint16_t framebuffer[640 * 480] __attribute__((aligned(64)));
static int fbWidth, fbHeight;

void __pelko_console_screen(int width, int height); /* console.c */

int pelko_video_init(int width, int height) {
    if (!((width == 320 && height == 240) || (width == 640 && height == 480))) return -1;
    fbWidth = width;
    fbHeight = height;
    for (int i = 0; i < width * height; ++i) framebuffer[i] = PELKO_BLACK;
    VI_STATUS = 2; /* 16-bit pixels */
    VI_ORIGIN = (uint32_t)(uintptr_t)framebuffer & 0x1FFFFFFFu;
    VI_WIDTH = (uint32_t)width;
    __pelko_console_screen(width, height);
    return 0;
}

uint16_t* pelko_fb(void) { return fbWidth != 0 ? framebuffer : NULL; }
int pelko_fb_width(void) { return fbWidth; }
int pelko_fb_height(void) { return fbHeight; }

void pelko_plot(int x, int y, uint16_t colour) {
    if (x >= 0 && y >= 0 && x < fbWidth && y < fbHeight) framebuffer[y * fbWidth + x] = colour;
}

/* The part of [x, x + w) x [y, y + h) inside the frame buffer; false when nothing is. */
static int clip(int* x, int* y, int* w, int* h, int* skipX, int* skipY) {
    *skipX = *x < 0 ? -*x : 0;
    *skipY = *y < 0 ? -*y : 0;
    if (*skipX >= *w || *skipY >= *h) return 0;
    *x += *skipX, *w -= *skipX;
    *y += *skipY, *h -= *skipY;
    if (*x >= fbWidth || *y >= fbHeight) return 0;
    if (*w > fbWidth - *x) *w = fbWidth - *x;
    if (*h > fbHeight - *y) *h = fbHeight - *y;
    return 1;
}

void pelko_fill(int x, int y, int w, int h, uint16_t colour) {
    int skipX, skipY;
    if (!clip(&x, &y, &w, &h, &skipX, &skipY)) return;
    for (int row = 0; row < h; ++row) {
        uint16_t* p = framebuffer + (y + row) * fbWidth + x;
        for (int i = 0; i < w; ++i) p[i] = colour;
    }
}

void pelko_clear(uint16_t colour) { pelko_fill(0, 0, fbWidth, fbHeight, colour); }

void pelko_blit(int x, int y, int w, int h, const uint16_t* pixels, int stride) {
    int skipX, skipY;
    if (!clip(&x, &y, &w, &h, &skipX, &skipY)) return;
    for (int row = 0; row < h; ++row)
        memcpy(framebuffer + (y + row) * fbWidth + x, pixels + (skipY + row) * stride + skipX,
               (size_t)w * sizeof *pixels);
}

void pelko_wait_frame(void) {
    while ((MI_INTR & MI_INTR_VI) == 0) continue;
    VI_CURRENT_LINE = 0;  /* MI_INTR loses its VI bit */
    MI_INTR_MASK = 0;     /* and with MI_INTR 0 the interrupt line drops */
}
