/* delayfs: a pass-through FUSE file system that waits a fixed delay before
 * every call, as a stand-in for a network share: a run whose calls overlap
 * (read-ahead threads) hides the delay, a sequential one pays it per call.
 * Every call goes to the backing folder through a descriptor opened before
 * the mount, relative to it. The kernel keeps no attributes, entries or
 * missing names (timeouts 0), so each lookup pays the delay too; the loop is
 * multi-threaded, so calls made in parallel wait in parallel.
 * Usage: delayfs BACKING_FOLDER MOUNTPOINT [-o delay=MICROSECONDS] [FUSE options]
 * (default delay 200 us). Unmount with fusermount3 -u MOUNTPOINT. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

struct options {
  unsigned delay_us;
  const char* backing;
};
static struct options options = {200, NULL};
static int backing_fd = -1;

static const struct fuse_opt option_spec[] = {
    {"delay=%u", offsetof(struct options, delay_us), 0},
    {"--delay=%u", offsetof(struct options, delay_us), 0},
    FUSE_OPT_END,
};

/* The first argument that is no option is the backing folder; the rest go
 * to FUSE (the mountpoint among them). */
static int take_backing(void* data, const char* arg, int key, struct fuse_args* out) {
  (void)data, (void)out;
  if (key == FUSE_OPT_KEY_NONOPT && !options.backing) {
    options.backing = arg;
    return 0;
  }
  return 1;
}

static void wait_delay(void) {
  struct timespec delay = {options.delay_us / 1000000, (long)(options.delay_us % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, &delay) == EINTR) {
  }
}

/* FUSE's absolute path as one relative to the backing folder. */
static const char* rel(const char* path) {
  while (*path == '/') path++;
  return *path ? path : ".";
}

static int status(int result) { return result < 0 ? -errno : 0; }

/* What a caller creates is the caller's, as on a share that maps users;
 * only root may give it away. */
static void give_to_caller(const char* path) {
  if (geteuid() != 0) return;
  const struct fuse_context* caller = fuse_get_context();
  (void)fchownat(backing_fd, rel(path), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
}

static void* delay_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static int delay_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  wait_delay();
  if (fi) return status(fstat((int)fi->fh, st));
  return status(fstatat(backing_fd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int delay_access(const char* path, int mask) {
  wait_delay();
  return status(faccessat(backing_fd, rel(path), mask, 0));
}

static int delay_readlink(const char* path, char* buf, size_t size) {
  wait_delay();
  ssize_t n = readlinkat(backing_fd, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int delay_opendir(const char* path, struct fuse_file_info* fi) {
  wait_delay();
  int fd = openat(backing_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

/* The whole folder at once (offsets 0): FUSE keeps it for the reads that
 * follow on this handle, so one readdir pays one delay. */
static int delay_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path, (void)offset, (void)flags;
  wait_delay();
  DIR* dir = (DIR*)(uintptr_t)fi->fh;
  rewinddir(dir);
  struct dirent* d;
  errno = 0;
  while ((d = readdir(dir))) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = d->d_ino;
    st.st_mode = (mode_t)d->d_type << 12;
    if (fill(buf, d->d_name, &st, 0, 0)) return -ENOMEM;
  }
  return -errno;
}

static int delay_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int delay_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  int fd = dirfd((DIR*)(uintptr_t)fi->fh);
  return status(datasync ? fdatasync(fd) : fsync(fd));
}

static int delay_mkdir(const char* path, mode_t mode) {
  wait_delay();
  if (mkdirat(backing_fd, rel(path), mode) != 0) return -errno;
  give_to_caller(path);
  return 0;
}

static int delay_unlink(const char* path) {
  wait_delay();
  return status(unlinkat(backing_fd, rel(path), 0));
}

static int delay_rmdir(const char* path) {
  wait_delay();
  return status(unlinkat(backing_fd, rel(path), AT_REMOVEDIR));
}

static int delay_symlink(const char* target, const char* path) {
  wait_delay();
  if (symlinkat(target, backing_fd, rel(path)) != 0) return -errno;
  give_to_caller(path);
  return 0;
}

static int delay_rename(const char* from, const char* to, unsigned int flags) {
  wait_delay();
  if (flags & ~(unsigned)(RENAME_NOREPLACE | RENAME_EXCHANGE)) return -EINVAL;
  return status(renameat2(backing_fd, rel(from), backing_fd, rel(to), flags));
}

static int delay_link(const char* from, const char* to) {
  wait_delay();
  return status(linkat(backing_fd, rel(from), backing_fd, rel(to), 0));
}

static int delay_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  wait_delay();
  if (fi) return status(fchmod((int)fi->fh, mode));
  return status(fchmodat(backing_fd, rel(path), mode, 0));
}

static int delay_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  wait_delay();
  if (fi) return status(fchown((int)fi->fh, uid, gid));
  return status(fchownat(backing_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int delay_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  wait_delay();
  if (fi) return status(ftruncate((int)fi->fh, size));
  int fd = openat(backing_fd, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int result = status(ftruncate(fd, size));
  close(fd);
  return result;
}

static int delay_utimens(const char* path, const struct timespec times[2],
                         struct fuse_file_info* fi) {
  wait_delay();
  if (fi) return status(futimens((int)fi->fh, times));
  return status(utimensat(backing_fd, rel(path), times, AT_SYMLINK_NOFOLLOW));
}

static int delay_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  wait_delay();
  int fd = openat(backing_fd, rel(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  give_to_caller(path);
  fi->fh = (uint64_t)fd;
  return 0;
}

static int delay_open(const char* path, struct fuse_file_info* fi) {
  wait_delay();
  int fd = openat(backing_fd, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int delay_read(const char* path, char* buf, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int delay_write(const char* path, const char* buf, size_t size, off_t offset,
                       struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  ssize_t n = pwrite((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int delay_statfs(const char* path, struct statvfs* st) {
  (void)path;
  wait_delay();
  return status(fstatvfs(backing_fd, st));
}

/* A close of the caller's descriptor: a close of a copy of ours gives the
 * backing file system its close without ending our handle. */
static int delay_flush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  int fd = dup((int)fi->fh);
  if (fd < 0) return -errno;
  return status(close(fd));
}

static int delay_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  close((int)fi->fh);
  return 0;
}

static int delay_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  wait_delay();
  return status(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static const struct fuse_operations operations = {
    .getattr = delay_getattr,
    .readlink = delay_readlink,
    .mkdir = delay_mkdir,
    .unlink = delay_unlink,
    .rmdir = delay_rmdir,
    .symlink = delay_symlink,
    .rename = delay_rename,
    .link = delay_link,
    .chmod = delay_chmod,
    .chown = delay_chown,
    .truncate = delay_truncate,
    .open = delay_open,
    .read = delay_read,
    .write = delay_write,
    .statfs = delay_statfs,
    .flush = delay_flush,
    .release = delay_release,
    .fsync = delay_fsync,
    .opendir = delay_opendir,
    .readdir = delay_readdir,
    .releasedir = delay_releasedir,
    .fsyncdir = delay_fsyncdir,
    .init = delay_init,
    .access = delay_access,
    .create = delay_create,
    .utimens = delay_utimens,
};

int main(int argc, char** argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &options, option_spec, take_backing) != 0) return 1;
  if (!options.backing) {
    fprintf(stderr, "usage: %s BACKING_FOLDER MOUNTPOINT [-o delay=MICROSECONDS] [options]\n",
            argv[0]);
    return 2;
  }
  backing_fd = open(options.backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing_fd < 0) {
    perror(options.backing);
    return 1;
  }
  /* The default slack of 50 us would lengthen every short delay; the FUSE
   * threads inherit this one. */
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  /* Files are made with the modes asked for, as the backing system makes them. */
  umask(0);
  int result = fuse_main(args.argc, args.argv, &operations, NULL);
  fuse_opt_free_args(&args);
  return result;
}
