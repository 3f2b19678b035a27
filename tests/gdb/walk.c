/* walk.c: the program of the source-level GDB session test (tests/gdb/c_session.sh): a struct,
 * a string, globals, a loop, a leaf, a function that saves ra and a recursion. The tests find
 * its lines by their text. */
struct point {
    int x;
    int y;
    const char *name;
};

int counter;
int trail[8];
struct point origin = {3, 4, "origin"};
char greeting[] = "hello, debugger";

/* A leaf: no frame of its own at -O2. */
__attribute__((noipa)) static int square(int v) {
    return v * v;
}

/* Calls square, so it saves ra on the stack. */
__attribute__((noipa)) int distance2(const struct point *p) {
    int dx = square(p->x);
    int dy = square(p->y);
    return dx + dy;
}

/* Recursion that stays recursion at -O2: each level stores after its call returns. */
__attribute__((noipa)) int depth(int n) {
    if (n == 0) return 0;
    int below = depth(n - 1);
    trail[n] = below;
    return below + 1;
}

__attribute__((noipa)) int length(const char *s) {
    int n = 0;
    while (s[n] != 0) n++;
    return n;
}

__attribute__((noipa)) void bump(int by) {
    counter += by;
}

int main(void) {
    int total = 0;
    for (int i = 0; i < 5; i++) {
        bump(i);
        total += i;
    }
    int d = distance2(&origin);
    int levels = depth(6);
    counter = d + levels + length(greeting);
    return total + counter;
}
