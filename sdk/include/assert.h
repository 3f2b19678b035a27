/* assert.h: a failed assertion writes "FILE:LINE: FUNCTION: Assertion `EXPRESSION' failed."
 * to the console and aborts (exit code 134). With NDEBUG defined, assert does nothing. No
 * include guard: each inclusion follows NDEBUG as it stands then. */
#undef assert
#ifdef NDEBUG
#define assert(expression) ((void)0)
#else
#ifdef __cplusplus
extern "C"
#endif
    void __pelko_assert_fail(const char* expression, const char* file, int line,
                             const char* function) __attribute__((noreturn));
#define assert(expression) \
    ((expression) ? (void)0 : __pelko_assert_fail(#expression, __FILE__, __LINE__, __func__))
#endif
#if !defined(__cplusplus) && __STDC_VERSION__ >= 201112L && !defined(static_assert)
#define static_assert _Static_assert
#endif
