/* Starts a program and reports how long after its start its first window
 * was mapped on the X display, and its peak resident memory once it has
 * settled. Used by scripts/bench-startup; not part of the programs.
 *
 *   first-window SETTLE_MS PROGRAM [ARGUMENT...]
 *
 * prints "MILLISECONDS PEAK_RSS_KIB" and ends the program with SIGTERM. */
#define _GNU_SOURCE
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static long peak_rss_kib(pid_t pid) {
  char path[64], line[256];
  long kib = -1;
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  if (!status)
    return -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "VmHWM:", 6) == 0)
      kib = strtol(line + 6, NULL, 10);
  fclose(status);
  return kib;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: first-window SETTLE_MS PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const int settle_ms = atoi(argv[1]);
  xcb_connection_t* x = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(x)) {
    fputs("first-window: cannot open the display\n", stderr);
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  /* A round trip: the selection is in place before the program starts. */
  free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), NULL));

  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double mapped = -1;
  struct pollfd fd = {xcb_get_file_descriptor(x), POLLIN, 0};
  while (mapped < 0 && now_ms() - start < 30000) {
    if (poll(&fd, 1, 100) < 0)
      break;
    xcb_generic_event_t* event;
    while ((event = xcb_poll_for_event(x))) {
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0)
        mapped = now_ms() - start;
      free(event);
    }
    if (waitpid(child, NULL, WNOHANG) == child) {
      fputs("first-window: the program ended before it showed a window\n", stderr);
      return 1;
    }
  }
  if (mapped < 0) {
    fputs("first-window: no window within 30 s\n", stderr);
    kill(child, SIGKILL);
    return 1;
  }
  usleep((useconds_t)settle_ms * 1000);
  const long rss = peak_rss_kib(child);
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  xcb_disconnect(x);
  printf("%.1f %ld\n", mapped, rss);
  return 0;
}
