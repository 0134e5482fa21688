/* Times two commands against each other: they run in turn, A B A B ..., after a few runs not
 * counted, each with standard output to /dev/null; prints the median wall time, CPU time and
 * peak memory of each and the median of the ratios A/B taken pair by pair, so that a drift of
 * the machine's speed shifts both sides alike.
 * Usage: pair RUNS WARMUP COMMAND_A... -- COMMAND_B... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct sample {
  double wall, cpu;
  long rssKiB;
};

static double seconds(struct timeval t) {
  return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static struct sample once(char** argv) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    fprintf(stderr, "pair: %s did not run\n", argv[0]);
    exit(1);
  }
  struct sample s = {(double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9,
                     seconds(ru.ru_utime) + seconds(ru.ru_stime), ru.ru_maxrss};
  return s;
}

static int byValue(const void* x, const void* y) {
  double a = *(const double*)x, b = *(const double*)y;
  return (a > b) - (a < b);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, byValue);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  int runs = atoi(argv[1]), warmup = atoi(argv[2]);
  char **a = argv + 3, **b = NULL;
  for (int i = 3; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
    }
  if (runs < 1 || b == NULL || *b == NULL) return 2;

  for (int i = 0; i < warmup; ++i) {
    once(a);
    once(b);
  }
  double *wa = calloc((size_t)runs, sizeof *wa), *wb = calloc((size_t)runs, sizeof *wb);
  double *ca = calloc((size_t)runs, sizeof *ca), *cb = calloc((size_t)runs, sizeof *cb);
  double *ra = calloc((size_t)runs, sizeof *ra), *rb = calloc((size_t)runs, sizeof *rb);
  double* ratio = calloc((size_t)runs, sizeof *ratio);
  for (int i = 0; i < runs; ++i) {
    struct sample x = once(a), y = once(b);
    wa[i] = x.wall, ca[i] = x.cpu, ra[i] = (double)x.rssKiB;
    wb[i] = y.wall, cb[i] = y.cpu, rb[i] = (double)y.rssKiB;
    ratio[i] = x.wall / y.wall;
  }
  printf("A wall_ms=%.3f cpu_ms=%.3f peak_kib=%.0f\n", median(wa, runs) * 1e3,
         median(ca, runs) * 1e3, median(ra, runs));
  printf("B wall_ms=%.3f cpu_ms=%.3f peak_kib=%.0f\n", median(wb, runs) * 1e3,
         median(cb, runs) * 1e3, median(rb, runs));
  printf("ratio A/B wall=%.3f (median of %d pairs)\n", median(ratio, runs), runs);
  return 0;
}
