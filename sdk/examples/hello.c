/* hello.c: text on the screen. Sets up 320 x 240, writes a greeting through printf (which the
 * console shows on the screen and keeps for pelko64-run --console) and ends with exit code 0. */
#include <pelko64.h>
#include <stdio.h>

int main(void) {
    pelko_video_init(320, 240);
    pelko_console_colours(PELKO_RGB(255, 255, 0), PELKO_RGB(0, 0, 128));
    pelko_console_clear();
    printf("Hello from C on Pelko64!\n");
    printf("%d + %d = %d\n", 40, 2, 40 + 2);
    return 0;
}
