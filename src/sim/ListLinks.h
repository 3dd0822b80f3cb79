// The world's bugs and plants live in intrusive doubly linked lists (each
// object holds its `prev` and `next`); list order is the order every walk and
// every query's tie-break follows.
#pragma once

#include "check/Check.h"

// Links `object` in at the tail of the list from `head` to `tail`.
template <typename T>
void LinkLast(T* object, T*& head, T*& tail)
{
    // Linked into no list (a new object, or one unlinked before).
    QUORVEL_CHECK(object != head && object != tail);
    QUORVEL_CHECK(tail == nullptr ? head == nullptr : tail->next == nullptr);
    object->next = nullptr;
    object->prev = tail;
    if (tail == nullptr) {
        head = object;
    } else {
        tail->next = object;
    }
    tail = object;
}
