/* mandelbrot.c: the Mandelbrot set in fixed-point arithmetic, drawn line by line on a 320 x 240
 * frame buffer, so the picture grows from the top while it is computed.
 *
 * Numbers are Q19.12 in 32-bit integers (4096 is 1.0). A point escapes once |z|^2 exceeds 4;
 * before that is noticed z can grow to |z^2 + c| <= 4 + 2.5, and the products of numbers below
 * 6.5 (at most 26624) stay below 2^30, so nothing overflows. Each pixel's colour comes from its
 * iteration count (at most MAX_ITERATIONS; the points that never escape are black). At the end
 * the console gets the number of points inside the set and a checksum of all counts (the sum of
 * count * (pixel index + 1), modulo 2^32), and the program exits with 0. */
#include <pelko64.h>
#include <stdint.h>
#include <stdio.h>

enum { WIDTH = 320, HEIGHT = 240, MAX_ITERATIONS = 48, ONE = 1 << 12 };

/* The view: real part from -2.25 to 0.75, imaginary part from -1.125 to 1.125. */
static const int32_t kLeft = -2 * ONE - ONE / 4;
static const int32_t kTop = -(ONE + ONE / 8);
static const int32_t kStep = (3 * ONE) / WIDTH; /* the same vertically */

static int iterations(int32_t cr, int32_t ci) {
    int32_t zr = 0, zi = 0;
    for (int n = 0; n < MAX_ITERATIONS; ++n) {
        const int32_t rr = (zr * zr) >> 12;
        const int32_t ii = (zi * zi) >> 12;
        if (rr + ii > 4 * ONE) return n;
        zi = ((zr * zi) >> 11) + ci; /* 2 * zr * zi */
        zr = rr - ii + cr;
    }
    return MAX_ITERATIONS;
}

static uint16_t colour(int n) {
    if (n == MAX_ITERATIONS) return PELKO_BLACK;
    return PELKO_RGB(n * 5, 255 - n * 5, (n * 37) & 255);
}

int main(void) {
    pelko_video_init(WIDTH, HEIGHT);
    uint32_t inside = 0, checksum = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        const int32_t ci = kTop + y * kStep;
        for (int x = 0; x < WIDTH; ++x) {
            const int n = iterations(kLeft + x * kStep, ci);
            pelko_plot(x, y, colour(n));
            if (n == MAX_ITERATIONS) ++inside;
            checksum += (uint32_t)n * (uint32_t)(y * WIDTH + x + 1);
        }
    }
    printf("mandelbrot: %u of %u points inside, checksum %08x\n", (unsigned)inside,
           (unsigned)(WIDTH * HEIGHT), (unsigned)checksum);
    return 0;
}
