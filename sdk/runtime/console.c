/* console.c: the console behind printf: every byte into the buffer that pelko64-run --console
 * reads (see pelko64.h), and on the screen in 8 x 8 cells once the video is set up. */
#include <pelko64.h>
#include <string.h>

/* Stores each written byte in a ring buffer and, once the screen size is set, draws it at a cursor
   counted in character cells. Column and row stay inside the grid between characters, because show
   wraps or scrolls as soon as one reaches its limit. */
extern char __pelko_console_buffer[PELKO_CONSOLE_SIZE]; /* runtime.c */
void __pelko_console_screen(int width, int height);

static int columns, rows; /* 0 until pelko_video_init */
static int column, row;
static uint16_t foreground = PELKO_WHITE, background = PELKO_BLACK;

void __pelko_console_screen(int width, int height) {
    columns = width / 8;
    rows = height / 8;
    column = row = 0;
}

void pelko_console_colours(uint16_t fg, uint16_t bg) {
    foreground = fg;
    background = bg;
}

void pelko_console_clear(void) {
    if (columns == 0) return;
    pelko_fill(0, 0, columns * 8, rows * 8, background);
    column = row = 0;
}

void pelko_console_goto(int c, int r) {
    column = c < 0 ? 0 : c >= columns ? columns - 1 : c;
    row = r < 0 ? 0 : r >= rows ? rows - 1 : r;
}

void pelko_draw_char(int x, int y, char c, uint16_t fg, uint16_t bg) {
    const uint8_t* glyph = pelko_font[(c >= 32 && c <= 126 ? c : '?') - 32];
    for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < 8; ++dx) pelko_plot(x + dx, y + dy, (glyph[dy] << dx & 0x80) ? fg : bg);
}

/* Moves the text up one line and clears the last. */
static void scroll(void) {
    uint16_t* fb = pelko_fb();
    const int width = pelko_fb_width();
    /* One text row is 8 * width pixels. Source and destination overlap, so this has to be memmove. */
    memmove(fb, fb + 8 * width, (size_t)(rows - 1) * 8 * width * sizeof *fb);
    pelko_fill(0, (rows - 1) * 8, columns * 8, 8, background);
}

static void newline(void) {
    column = 0;
    if (++row == rows) {
        scroll();
        row = rows - 1;
    }
}

static void show(char c) {
    if (c == '\n') {
        newline();
    } else if (c == '\r') {
        column = 0;
    } else if (c == '\t') {
        /* Goes to the next multiple of 8 even from a tab stop: 5 gives 8, and 8 gives 16. With 40
           columns, 39 gives 40, which starts a new line. */
        column = (column / 8 + 1) * 8;
        if (column >= columns) newline();
    } else {
        pelko_draw_char(column * 8, row * 8, c, foreground, background);
        if (++column == columns) newline();
    }
}

void pelko_console_write(const char* text, size_t length) {
    volatile struct pelko_runtime_block* block = &PELKO_RUNTIME;
    uint32_t written = block->console_written;
    for (size_t i = 0; i < length; ++i) {
        /* The size is a power of two, so the offset stays continuous even when the 32-bit count
           wraps to 0. */
        __pelko_console_buffer[written % PELKO_CONSOLE_SIZE] = text[i];
        ++written;
        if (columns != 0) show(text[i]);
    }
    block->console_written = written;
}
