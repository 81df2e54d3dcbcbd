/* Test-only control of the simulated second-generation boards behind the
 * front-end library stand-in. Boards are named by their bench link number.
 * Every call returns 0 or VELKSIM_ERR_* (control.h) unless said otherwise. */
#ifndef VELKSIM_FRONTEND_CONTROL_H
#define VELKSIM_FRONTEND_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next VELK_Ostra_Open returns this code (one shot); -14 still opens. */
void velksim_fe_fail_next_open(int code);
/* The n-th library call on that board from now on (1 = the next) fails
 * with code, and the library's last error reads text; 0 disarms. */
int velksim_fe_fail_call(int link, unsigned n, int code, const char *text);
/* Calls of that board that a failure can hit, since it was opened. */
long velksim_fe_call_count(int link);
/* The value of "/par/errorflags". */
int velksim_fe_set_error_flags(int link, uint32_t flags);

/* Values written (path, text) and commands sent (path, empty text), in
 * order, since the board was opened or the log was cleared. */
long velksim_fe_write_count(int link);
int velksim_fe_write_entry(int link, long index, char *path, size_t pathSize, char *value,
                           size_t valueSize);
int velksim_fe_clear_writes(int link);

/* Tree changes behind the library's back: a new node under parentPath
 * (value NULL: a node without value), or a node's value overwritten. */
int velksim_fe_add_node(int link, const char *parentPath, const char *name, const char *value);
int velksim_fe_force_value(int link, const char *path, const char *value);
/* The device tree text handed out from now on instead of the tree's own
 * (NULL: the tree's own again). */
int velksim_fe_force_tree_text(int link, const char *text);

#ifdef __cplusplus
}
#endif

#endif
