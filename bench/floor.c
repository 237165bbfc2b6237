/* floor: the least work that a listing run over a BBS tree cannot avoid, as
 * the yardstick for the real program. For DRIVE/BBS and then every folder in
 * it: read the folder (opendir/readdir), stat each entry, sort the names,
 * format one DOS-style line per entry, write the listing beside as a
 * temporary and rename it over DIR in that folder.
 * Usage: floor DRIVE_FOLDER. Exit status 1 on any failure. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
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

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DRIVE_FOLDER\n", argv[0]);
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/BBS", argv[1]);
  int bbs_fd = open(path, O_RDONLY | O_DIRECTORY);
  if (bbs_fd < 0) fail("open", path);
  size_t area_count;
  struct entry* areas = read_entries(bbs_fd, "\\BBS", &area_count);
  write_listing(bbs_fd, "\\BBS", areas, area_count);
  for (size_t i = 0; i < area_count; i++) {
    if (!areas[i].is_dir || areas[i].name[0] == '.') continue;
    int area_fd = openat(bbs_fd, areas[i].name, O_RDONLY | O_DIRECTORY);
    if (area_fd < 0) fail("openat", areas[i].name);
    char dos_path[300];
    snprintf(dos_path, sizeof dos_path, "\\BBS\\%s", areas[i].name);
    size_t count;
    struct entry* entries = read_entries(area_fd, dos_path, &count);
    write_listing(area_fd, dos_path, entries, count);
    free(entries);
    close(area_fd);
  }
  free(areas);
  close(bbs_fd);
  return 0;
}
