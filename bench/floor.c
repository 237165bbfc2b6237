/* floor: the least work that a listing run over a BBS tree cannot avoid, as
 * the yardstick for the real program. For DRIVE/BBS and then every folder in
 * it: read the folder (opendir/readdir), stat each entry, sort the names,
 * format one DOS-style line per entry, write the listing beside as a
 * temporary and rename it over DIR in that folder.
 * With -j N the areas are spread over N threads, each taking the next area
 * from one atomic counter, as the parallel yardstick for a read-ahead; the
 * work per area is the same. Without -j the run is sequential, in order.
 * Usage: floor [-j N] DRIVE_FOLDER. Exit status 1 on any failure. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

struct entry {
  char name[256];
  int is_dir;
  long long size;
  time_t mtime;
};

struct listing {
  char* text;
  size_t used, cap;
};

static void fail(const char* what, const char* name) {
  perror(name ? name : what);
  exit(1);
}

static void append(struct listing* out, const char* text, size_t n) {
  if (out->used + n > out->cap) {
    out->cap = (out->used + n) * 2;
    out->text = realloc(out->text, out->cap);
    if (!out->text) fail("realloc", NULL);
  }
  memcpy(out->text + out->used, text, n);
  out->used += n;
}

static int by_name(const void* a, const void* b) {
  return strcmp(((const struct entry*)a)->name, ((const struct entry*)b)->name);
}

/* Writes n with thousands separators into buf; returns buf. */
static char* group_thousands(long long n, char* buf, size_t cap) {
  char digits[32];
  int len = snprintf(digits, sizeof digits, "%lld", n);
  size_t at = 0;
  for (int i = 0; i < len && at + 2 < cap; i++) {
    if (i > 0 && (len - i) % 3 == 0) buf[at++] = ',';
    buf[at++] = digits[i];
  }
  buf[at] = '\0';
  return buf;
}

static void append_entry(struct listing* out, const struct entry* e) {
  char base[9] = "", ext[4] = "", field[16], line[96];
  const char* dot = strchr(e->name, '.');
  size_t base_len = dot ? (size_t)(dot - e->name) : strlen(e->name);
  if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
    base_len = strlen(e->name), dot = NULL;
  snprintf(base, sizeof base, "%.*s", (int)(base_len > 8 ? 8 : base_len), e->name);
  if (dot) snprintf(ext, sizeof ext, "%.3s", dot + 1);
  if (e->is_dir)
    snprintf(field, sizeof field, "<DIR>         ");
  else {
    char grouped[32];
    snprintf(field, sizeof field, "%13s ", group_thousands(e->size, grouped, sizeof grouped));
  }
  struct tm t;
  localtime_r(&e->mtime, &t);
  int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  int n = snprintf(line, sizeof line, "%-8s %-3s %s%02d-%02d-%02d  %2d:%02d%c\r\n", base, ext,
                   field, t.tm_mon + 1, t.tm_mday, t.tm_year % 100, hour, t.tm_min,
                   t.tm_hour < 12 ? 'a' : 'p');
  append(out, line, (size_t)n);
}

/* Reads the visible entries of the folder open as dir_fd, stat'ed and sorted
 * by name; sets *count. The caller frees the array. */
static struct entry* read_entries(int dir_fd, const char* dos_path, size_t* count) {
  int read_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY);
  if (read_fd < 0) fail("openat", dos_path);
  DIR* dir = fdopendir(read_fd);
  if (!dir) fail("fdopendir", dos_path);
  size_t cap = 64;
  struct entry* entries = malloc(cap * sizeof *entries);
  struct dirent* d;
  *count = 0;
  while ((d = readdir(dir))) {
    if (d->d_name[0] == '.' && strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
      continue; /* hidden, as DOS hides them */
    struct stat st;
    if (fstatat(dir_fd, d->d_name, &st, 0) != 0) fail("fstatat", d->d_name);
    if (*count == cap) entries = realloc(entries, (cap *= 2) * sizeof *entries);
    if (!entries) fail("realloc", NULL);
    struct entry* e = &entries[(*count)++];
    snprintf(e->name, sizeof e->name, "%s", d->d_name);
    e->is_dir = S_ISDIR(st.st_mode);
    e->size = e->is_dir ? 0 : (long long)st.st_size;
    e->mtime = st.st_mtime;
  }
  closedir(dir);
  qsort(entries, *count, sizeof *entries, by_name);
  return entries;
}

/* Writes the listing of entries into DIR inside the folder open as dir_fd,
 * beside as a temporary first, then renamed over. */
static void write_listing(int dir_fd, const char* dos_path, const struct entry* entries,
                          size_t count) {
  struct listing out = {0};
  char line[160], a[32], b[32];
  int n = snprintf(line, sizeof line,
                   "\r\n Volume in drive C has no label\r\n Volume Serial Number is 1234-5678\r\n"
                   " Directory of C:%s\r\n\r\n",
                   dos_path);
  append(&out, line, (size_t)n);
  long long total = 0;
  for (size_t i = 0; i < count; i++) {
    append_entry(&out, &entries[i]);
    total += entries[i].size;
  }
  struct statvfs fs;
  if (fstatvfs(dir_fd, &fs) != 0) fail("fstatvfs", dos_path);
  n = snprintf(line, sizeof line, "%9zu file(s)%15s bytes\r\n%32s bytes free\r\n", count,
               group_thousands(total, a, sizeof a),
               group_thousands((long long)fs.f_bavail * (long long)fs.f_frsize, b, sizeof b));
  append(&out, line, (size_t)n);

  int out_fd = openat(dir_fd, ".DIR.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0) fail("openat", ".DIR.new");
  if (write(out_fd, out.text, out.used) != (ssize_t)out.used) fail("write", ".DIR.new");
  if (close(out_fd) != 0) fail("close", ".DIR.new");
  if (renameat(dir_fd, ".DIR.new", dir_fd, "DIR") != 0) fail("renameat", "DIR");
  free(out.text);
}

/* The areas of BBS, shared by the threads of -j. */
struct area_work {
  int bbs_fd;
  const struct entry* areas;
  size_t count;
  atomic_size_t next;
};

static void list_area(int bbs_fd, const struct entry* area) {
  if (!area->is_dir || area->name[0] == '.') return;
  int area_fd = openat(bbs_fd, area->name, O_RDONLY | O_DIRECTORY);
  if (area_fd < 0) fail("openat", area->name);
  char dos_path[300];
  snprintf(dos_path, sizeof dos_path, "\\BBS\\%s", area->name);
  size_t count;
  struct entry* entries = read_entries(area_fd, dos_path, &count);
  write_listing(area_fd, dos_path, entries, count);
  free(entries);
  close(area_fd);
}

static void* list_areas(void* arg) {
  struct area_work* work = arg;
  for (;;) {
    size_t i = atomic_fetch_add(&work->next, 1);
    if (i >= work->count) return NULL;
    list_area(work->bbs_fd, &work->areas[i]);
  }
}

int main(int argc, char** argv) {
  long threads = 0; /* 0: sequential, in this thread */
  int first = 1;
  if (argc == 4 && strcmp(argv[1], "-j") == 0) {
    char* end;
    threads = strtol(argv[2], &end, 10);
    if (*end != '\0' || threads < 1 || threads > 1024) threads = -1;
    first = 3;
  }
  if (argc != first + 1 || threads < 0) {
    fprintf(stderr, "usage: %s [-j THREADS] DRIVE_FOLDER\n", argv[0]);
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/BBS", argv[first]);
  int bbs_fd = open(path, O_RDONLY | O_DIRECTORY);
  if (bbs_fd < 0) fail("open", path);
  size_t area_count;
  struct entry* areas = read_entries(bbs_fd, "\\BBS", &area_count);
  write_listing(bbs_fd, "\\BBS", areas, area_count);
  if (threads == 0) {
    for (size_t i = 0; i < area_count; i++) list_area(bbs_fd, &areas[i]);
  } else {
    struct area_work work = {bbs_fd, areas, area_count, 0};
    pthread_t* ids = malloc((size_t)threads * sizeof *ids);
    if (!ids) fail("malloc", NULL);
    for (long t = 0; t < threads; t++)
      if ((errno = pthread_create(&ids[t], NULL, list_areas, &work)) != 0)
        fail("pthread_create", NULL);
    for (long t = 0; t < threads; t++) pthread_join(ids[t], NULL);
    free(ids);
  }
  free(areas);
  close(bbs_fd);
  return 0;
}
