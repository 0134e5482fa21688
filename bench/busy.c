/* A load for the busy figures of bench/run.sh: runs until killed, reading and writing a buffer of
 * 64 MiB over and over, as a compiler or a test suite beside the command would use a core and the
 * memory bus. Usage: busy */
#include <stdlib.h>
#include <string.h>

int main(void) {
  const size_t size = (size_t)64 << 20;
  unsigned char* block = malloc(size);
  if (block == NULL) return 1;
  memset(block, 1, size);
  /* Every access is made: nothing reads the buffer, and the compiler would drop them. */
  volatile unsigned char* buffer = block;
  for (unsigned long round = 0;; ++round) {
    for (size_t i = 0; i < size; i += 64)
      buffer[i] = (unsigned char)(buffer[(i * 7919) % size] + round);
  }
}
