/* A plain copy on two threads, for the benchmark's reference: a helper
 * thread reads 256 KiB blocks one ahead, into two buffers in turn, while
 * the main thread writes the block before. It shows what two threads gain
 * on a copy alone on the machine of the day, in the same run as qvxfer,
 * which converts a file on two threads, each reading, converting and
 * writing its own parts; the writes, which the system makes one at a time
 * into one file, bound both.
 *
 * usage: copy_floor INPUT OUTPUT   (exit status 1 on any failure)
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { block_size = 256 * 1024 };

static char buffers[2][block_size];
static ssize_t sizes[2];
static int full[2];
static int input;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;

static void *read_blocks(void *unused) {
  (void)unused;
  for (unsigned long n = 0;; ++n) {
    const int at = n % 2;
    pthread_mutex_lock(&mutex);
    while (full[at]) pthread_cond_wait(&changed, &mutex);
    pthread_mutex_unlock(&mutex);
    const ssize_t got = read(input, buffers[at], block_size);
    pthread_mutex_lock(&mutex);
    sizes[at] = got;
    full[at] = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
    if (got <= 0) return NULL;
  }
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: copy_floor INPUT OUTPUT\n");
    return 1;
  }
  input = open(argv[1], O_RDONLY);
  const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0) {
    perror("copy_floor: open");
    return 1;
  }
  pthread_t reader;
  if (pthread_create(&reader, NULL, read_blocks, NULL) != 0) return 1;
  int status = 0;
  for (unsigned long n = 0;; ++n) {
    const int at = n % 2;
    pthread_mutex_lock(&mutex);
    while (!full[at]) pthread_cond_wait(&changed, &mutex);
    const ssize_t size = sizes[at];
    pthread_mutex_unlock(&mutex);
    if (size < 0) status = 1;
    if (size <= 0) break;
    if (write(output, buffers[at], (size_t)size) != size) {
      status = 1;  /* the reader may wait on a full buffer: end without it */
      break;
    }
    pthread_mutex_lock(&mutex);
    full[at] = 0;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
  }
  if (status == 0) pthread_join(reader, NULL);
  if (close(output) != 0) status = 1;
  return status;
}
