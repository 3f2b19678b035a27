/* life.c: Conway's game of life on a 80 x 60 field that wraps round at its edges, each cell a
 * 4 x 4 square of the 320 x 240 frame buffer.
 *
 * The field starts from a pseudo-random soup (a 32-bit linear congruential generator, seed 1,
 * each cell alive when bit 16 of the next number is set) with a glider added at the top left.
 * Every generation is drawn and then the next one is computed; after GENERATIONS of them the
 * console gets the population of each 16th generation and of the last, and the program exits
 * with 0. */
#include <pelko64.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { COLUMNS = 80, ROWS = 60, CELL = 4, GENERATIONS = 64 };

static uint8_t field[ROWS][COLUMNS], next[ROWS][COLUMNS];

static void draw(void) {
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c)
            pelko_fill(c * CELL, r * CELL, CELL, CELL,
                       field[r][c] ? PELKO_RGB(255, 255, 255) : PELKO_RGB(0, 0, 96));
}

static int step(void) {
    int population = 0;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            int n = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (dr != 0 || dc != 0)
                        n += field[(r + dr + ROWS) % ROWS][(c + dc + COLUMNS) % COLUMNS];
            next[r][c] = n == 3 || (n == 2 && field[r][c]);
            population += next[r][c];
        }
    }
    memcpy(field, next, sizeof field);
    return population;
}

int main(void) {
    pelko_video_init(320, 240);
    uint32_t seed = 1;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            seed = seed * 1103515245u + 12345u;
            field[r][c] = (seed >> 16) & 1;
        }
    static const uint8_t glider[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) field[1 + r][1 + c] = glider[r][c];
    int population = 0;
    for (int g = 1; g <= GENERATIONS; ++g) {
        draw();
        population = step();
        if (g % 16 == 0) printf("life: generation %d, population %d\n", g, population);
    }
    draw();
    return 0;
}
