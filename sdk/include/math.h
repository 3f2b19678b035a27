/* math.h: this machine has no floating point for C programs. pelko64-cc compiles with
 * -msoft-float and links no floating-point library, so a program that computes with float or
 * double fails to link with a message naming the helper it needs; use integer or fixed-point
 * arithmetic instead. The declarations here let a program include <math.h> and mention these
 * names in code that is never called (a function that is never called is dropped at the link,
 * so it does not fail it); a call that remains fails the link the same way. */
#ifndef PELKO64_MATH_H
#define PELKO64_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

#define HUGE_VAL (__builtin_huge_val())
#define HUGE_VALF (__builtin_huge_valf())
#define INFINITY (__builtin_inff())
#define NAN (__builtin_nanf(""))

double fabs(double x);
float fabsf(float x);
double ldexp(double x, int exponent);
float ldexpf(float x, int exponent);
double sqrt(double x);
float sqrtf(float x);
double floor(double x);
double ceil(double x);
double fmod(double x, double y);
double pow(double x, double y);

#ifdef __cplusplus
}
#endif

#endif
