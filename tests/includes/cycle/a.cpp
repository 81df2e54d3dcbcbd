/*
 * Defines a() as the result of b(), declared in b.h.
 */
#include "a.h"

#include "b.h"

int a() { return b(); }
