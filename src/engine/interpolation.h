// One-dimensional interpolation steps of the line search: the minimizer of
// the matching cubic and the zero of the secant of the slopes. Both return
// -1 when no step can be formed.
#ifndef RVELMO2_INTERPOLATION_H
#define RVELMO2_INTERPOLATION_H

double cubic_minimizer(double a, double fa, double da, double b, double fb, double db);
double secant_step(double a, double da, double b, double db);

#endif
