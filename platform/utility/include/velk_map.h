/* String-keyed maps whose values are copied byte blocks.
 *
 *   c_map_t *m = _map_init(8);
 *   _map_set(m, "READONLY", &code, sizeof code);
 *   uint8_t *v = _map_get(m, "READONLY");
 *
 * A value pointer stays valid until its key is set again or the map is
 * released; it is aligned for any scalar type. Iteration runs in insertion
 * order and must not be mixed with _map_set. Not locked: a map that several
 * threads change needs the caller's lock.
 */
#ifndef VELK_MAP_H
#define VELK_MAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_map c_map_t;

typedef struct c_map_iter_t {
    size_t next; /* index of the next entry */
} c_map_iter_t;

/* New empty map (sizeHint: expected entries), or null. */
c_map_t *_map_init(size_t sizeHint);
/* Copy size bytes of value under key (replacing an earlier value). 0, or -1
 * for a null argument or no memory. */
int _map_set(c_map_t *map, const char *key, const void *value, size_t size);
/* The stored copy, or null when the key is absent. */
void *_map_get(c_map_t *map, const char *key);
c_map_iter_t _map_iter(const c_map_t *map);
/* The next key (owned by the map), or null after the last one. */
const char *_map_next(const c_map_t *map, c_map_iter_t *iter);
void _map_deinit(c_map_t *map);

#ifdef __cplusplus
}
#endif

#endif
