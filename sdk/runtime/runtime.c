/* runtime.c: the runtime block that pelko64-run reads, and how a program stops early. */
#include <assert.h>
#include <pelko64.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char __pelko_console_buffer[PELKO_CONSOLE_SIZE] __attribute__((aligned(8)));

/* Called by crt0 before main. */
void __pelko_runtime_init(void);
void __pelko_runtime_init(void) {
    PELKO_RUNTIME.exited = 0;
    PELKO_RUNTIME.exit_code = 0;
    PELKO_RUNTIME.console = __pelko_console_buffer;
    PELKO_RUNTIME.console_size = PELKO_CONSOLE_SIZE;
    PELKO_RUNTIME.console_written = 0;
    PELKO_RUNTIME.magic = PELKO_RUNTIME_MAGIC;
}

void abort(void) {
    static const char text[] = "Aborted\n";
    pelko_console_write(text, sizeof text - 1);
    exit(134);
}

void __pelko_assert_fail(const char* expression, const char* file, int line,
                         const char* function) {
    printf("%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    abort();
}
