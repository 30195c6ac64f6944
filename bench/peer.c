/* SPDX-License-Identifier: MIT */
/* The C peer: the same two lines, written with printf and %p after malloc(1),
   each flushed as it ends. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    char *ptr = malloc(1);
    if (ptr == NULL)
        return 1;
    *ptr = 'X';
    printf("The ADDRESS stored in ptr is %p\n", (void *)ptr);
    fflush(stdout);
    printf("The VALUE stored at that address is %c\n", *ptr);
    fflush(stdout);
    free(ptr);
    return 0;
}
