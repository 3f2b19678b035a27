/* ends.c: the ways a C program ends, one per build (-DEND=...), for the runner's --exit-code:
 * a return from main, exit with a code above 255, abort, a failed assertion, and a program that
 * never calls exit but stays in a loop of its own at the global symbol `spin`. */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>

void spin(void) __attribute__((noreturn, noinline));
void spin(void) {
    for (;;) continue;
}

static volatile int zero = 0;

int main(void) {
    printf("ending by %s\n", END_NAME);
#if END == 1
    return 42;
#elif END == 2
    exit(300);
#elif END == 3
    abort();
#elif END == 4
    assert(zero == 1);
    return 0;
#else
    spin();
#endif
}
