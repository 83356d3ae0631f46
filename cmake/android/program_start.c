// A program's entry, as the platform's start file provides it, for the link
// check of the bionic build (never run): main goes to the C library's
// start-up routine, which runs it and exits with its result.
#include <stddef.h>

struct structors_array_t;
__attribute__((noreturn)) void __libc_init(void* raw_args, void (*onexit)(void),
                                           int (*slingshot)(int, char**, char**),
                                           const struct structors_array_t* structors);
int main(int argc, char** argv, char** envp);

__attribute__((noreturn)) void _start(void) {
  __libc_init(__builtin_frame_address(0), NULL, main, NULL);
}
