/*
 * Returns the sum of a() and b() as exit status.
 */
#include "a.h"
#include "b.h"

int main() { return a() + b(); }
