/*
 * Defines b() as the result of a(), declared in a.h.
 */
#include "b.h"

#include "a.h"

int b() { return a(); }
