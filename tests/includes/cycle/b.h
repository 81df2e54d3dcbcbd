/*
 * Declares b(), which a.cpp and program.cpp call.
 */
#pragma once
int b();
