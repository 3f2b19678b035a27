/* cbench.c: a CPU benchmark of our own in the spirit of the usual embedded ones: four kernels,
 * each run once per iteration on data made from the iteration's number, their results folded
 * into one checksum per kernel (sum = sum * 31 + result):
 *   list    64 nodes from a linear congruential generator, linked, sorted by insertion into a
 *           second list, then summed with their positions as weights;
 *   state   a state machine (space, word, number) over 256 generated characters, counting words,
 *           numbers and separators;
 *   matrix  two 16 x 16 integer matrices multiplied, the product summed with row weights;
 *   crc     the CRC-32 (reflected polynomial 0xEDB88320, as zlib computes it) of 1 KiB, bit by bit.
 * At the end it checks the four checksums against the values cbench.py computes independently,
 * prints them and the verdict on the console, and exits with 0 when all four are right, else
 * with a bit per wrong kernel (1 list, 2 state, 4 matrix, 8 crc).
 *
 * -DITERATIONS=N runs another count; then give the expected values too
 * (-DEXPECTED_LIST=0x... and so on, from `cbench.py N`). */
#include <pelko64.h>
#include <stdint.h>
#include <stdio.h>

#ifndef ITERATIONS
#define ITERATIONS 600
#define EXPECTED_LIST 0xbeefab1bu
#define EXPECTED_STATE 0xdd4970d5u
#define EXPECTED_MATRIX 0xe3283adau
#define EXPECTED_CRC 0x9ee9adc1u
#endif
#if !defined(EXPECTED_LIST) || !defined(EXPECTED_STATE) || !defined(EXPECTED_MATRIX) || \
    !defined(EXPECTED_CRC)
#error "with -DITERATIONS give EXPECTED_LIST, EXPECTED_STATE, EXPECTED_MATRIX and EXPECTED_CRC"
#endif

static uint32_t lcg(uint32_t x) { return x * 1664525u + 1013904223u; }

struct node {
    struct node* next;
    uint32_t value;
};

static uint32_t listKernel(uint32_t i) {
    static struct node pool[64];
    struct node* unsorted = 0;
    uint32_t x = i + 1;
    for (int k = 0; k < 64; ++k) {
        x = lcg(x);
        pool[k].value = x >> 16;
        pool[k].next = unsorted;
        unsorted = &pool[k];
    }
    struct node* sorted = 0;
    while (unsorted != 0) {
        struct node* n = unsorted;
        unsorted = n->next;
        struct node** at = &sorted;
        while (*at != 0 && (*at)->value <= n->value) at = &(*at)->next;
        n->next = *at;
        *at = n;
    }
    uint32_t sum = 0, position = 1;
    for (const struct node* n = sorted; n != 0; n = n->next) sum += position++ * n->value;
    return sum;
}

enum state { SPACE, WORD, NUMBER };

static uint32_t stateKernel(uint32_t i) {
    static const char alphabet[8] = {'a', 'b', '1', ' ', '9', '_', ',', '.'};
    char text[256];
    uint32_t x = i + 7;
    for (int k = 0; k < 256; ++k) {
        x = lcg(x);
        text[k] = alphabet[(x >> 24) % 8];
    }
    uint32_t words = 0, numbers = 0, separators = 0;
    enum state s = SPACE;
    for (int k = 0; k < 256; ++k) {
        const char c = text[k];
        switch (c) {
            case 'a':
            case 'b':
            case '_':
                if (s != WORD) ++words;
                s = WORD;
                break;
            case '1':
            case '9':
                if (s == SPACE) {
                    ++numbers;
                    s = NUMBER;
                }
                break;
            default:
                ++separators;
                s = SPACE;
                break;
        }
    }
    return words * 65536 + numbers * 256 + separators;
}

static uint32_t matrixKernel(uint32_t i) {
    enum { N = 16 };
    static int32_t a[N][N], b[N][N];
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            a[r][c] = (int32_t)((uint32_t)(r * 16 + c) + i) % 17 - 8;
            b[r][c] = (int32_t)((uint32_t)(r + 2 * c) + i) % 13 - 6;
        }
    uint32_t total = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            int32_t sum = 0;
            for (int k = 0; k < N; ++k) sum += a[r][k] * b[k][c];
            total += (uint32_t)(r + 1) * (uint32_t)sum;
        }
    return total;
}

static uint32_t crcKernel(uint32_t i) {
    static uint8_t data[1024];
    for (int k = 0; k < 1024; ++k) data[k] = (uint8_t)(k * 7 + i);
    uint32_t crc = 0xFFFFFFFFu;
    for (int k = 0; k < 1024; ++k) {
        crc ^= data[k];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

int main(void) {
    uint32_t list = 0, state = 0, matrix = 0, crc = 0;
    for (uint32_t i = 0; i < ITERATIONS; ++i) {
        list = list * 31 + listKernel(i);
        state = state * 31 + stateKernel(i);
        matrix = matrix * 31 + matrixKernel(i);
        crc = crc * 31 + crcKernel(i);
    }
    printf("cbench: list %08x state %08x matrix %08x crc %08x\n", (unsigned)list, (unsigned)state,
           (unsigned)matrix, (unsigned)crc);
    const int failed = (list != EXPECTED_LIST) | (state != EXPECTED_STATE) << 1 |
                       (matrix != EXPECTED_MATRIX) << 2 | (crc != EXPECTED_CRC) << 3;
    if (failed == 0)
        printf("cbench: self-check passed\n");
    else
        printf("cbench: self-check FAILED (%d)\n", failed);
    return failed;
}
