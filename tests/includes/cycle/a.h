/*
 * Declares a(), which b_part.cpp and program.cpp call.
 */
#pragma once
int a();
