// The server's list: append-only, walked from the first node, freed whole.
// A list is held by its first node; every node also points at the first and
// the last node. A new list is one empty node (data null).
#pragma once

struct List_t {
    List_t *next;
    List_t *previous;
    List_t *last;
    List_t *first;
    void *data;
};

// A new empty list, or null when memory runs out.
List_t *listNew();
// Appends data; 0, or -1 when memory runs out (the list is unchanged then).
int listAppend(List_t *list, void *data);
// True for a list that holds no data.
bool listEmpty(const List_t *list);
// Frees every node (not the data); freeData, when given, is called on each
// node's data first.
void listFree(List_t *list, void (*freeData)(void *));
