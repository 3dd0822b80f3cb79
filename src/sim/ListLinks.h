// The world's bugs and plants live in intrusive doubly linked lists (each
// object holds its `prev` and `next`); list order is the order every walk and
// every query's tie-break follows.
#pragma once

// Links `object` in at the tail of the list from `head` to `tail`.
template <typename T>
void LinkLast(T* object, T*& head, T*& tail)
{
    object->next = nullptr;
    object->prev = tail;
    if (tail == nullptr) {
        head = object;
    } else {
        tail->next = object;
    }
    tail = object;
}
