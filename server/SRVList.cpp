/*
 * Implements a doubly linked list whose first node is also its handle, so the handle stays valid
 * while items are appended. Null data marks the empty list, which is why listAppend refuses null.
 */
#include "SRVList.h"

#include "velk_sys.h"

List_t *listNew() {
    auto *node = static_cast<List_t *>(c_calloc(1, sizeof(List_t)));
    if (node != nullptr)
        node->first = node->last = node;
    return node;
}

bool listEmpty(const List_t *list) { return list == nullptr || list->data == nullptr; }

int listAppend(List_t *list, void *data) {
    if (list == nullptr || data == nullptr)
        return -1;
    // The first item fills the existing node instead of adding one.
    if (list->data == nullptr && list->next == nullptr) {
        list->data = data;
        return 0;
    }
    auto *node = static_cast<List_t *>(c_calloc(1, sizeof(List_t)));
    if (node == nullptr)
        return -1;
    List_t *oldLast = list->first->last;
    node->data = data;
    node->previous = oldLast;
    node->first = list->first;
    oldLast->next = node;
    // Every node carries the last pointer, so an append visits the whole list.
    for (List_t *n = list->first; n != nullptr; n = n->next)
        n->last = node;
    return 0;
}

void listFree(List_t *list, void (*freeData)(void *)) {
    List_t *node = list != nullptr ? list->first : nullptr;
    while (node != nullptr) {
        List_t *next = node->next;
        if (freeData != nullptr && node->data != nullptr)
            freeData(node->data);
        c_free(node);
        node = next;
    }
}
