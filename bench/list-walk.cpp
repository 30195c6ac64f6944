// SPDX-License-Identifier: MIT
// tools/watch's benchmark (bench/watch.py): a student's program of about
// 1,000 steps, a loop over a small list, walked again and again.
#include <iostream>

struct Node {
    int value;
    Node *next;
};

int main()
{
    Node *first = nullptr;
    for (int i = 0; i < 4; i++) {
        first = new Node{i, first};
    }
    long sum = 0;
    for (int round = 0; round < 90; round++) {
        for (Node *at = first; at != nullptr; at = at->next) {
            sum += at->value;
        }
    }
    std::cout << sum << '\n';
    while (first != nullptr) {
        Node *rest = first->next;
        delete first;
        first = rest;
    }
    return 0;
}
