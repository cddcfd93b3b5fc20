#include "tools/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/native/signals.h"

namespace {

// The temporary file while it has a name, for a signal to remove; changed only
// with the signals below blocked.
const char* volatile pending = nullptr;
constexpr int stops[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void stopped(int sig)
{
    if (const char* p = pending)
        unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, and fatal, when the handler returns
}

sigset_t blockstops()
{
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : stops)
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

void unblock(const sigset_t& old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

// An interrupt removes the temporary file and then ends the program as it
// would have (signals ignored at start stay ignored). A file size limit fails
// the write instead of killing the program.
void trapstops()
{
    for (int s : stops)
        catchsignal(s, stopped, 0);
    signal(SIGXFSZ, SIG_IGN);
}

// Forgets the temporary file, removing it.
void droptemp(output& out)
{
    sigset_t old = blockstops();
    if (!out.temp.empty())
        unlink(out.temp.c_str());
    out.temp.clear();
    pending = nullptr;
    unblock(old);
}

// `path` with the symbolic links of its last part followed to what they name,
// which need not exist; false (errno set) on a loop or an unreadable link.
bool follow(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(PATH_MAX + 1, '\0');
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (n == static_cast<ssize_t>(link.size())) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        auto slash = path.rfind('/');
        path = link[0] == '/' || slash == path.npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// The folder for the copy of a file written in place.
std::string spooldir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A temporary file without a name (nothing to remove, whatever ends the
// program), read and written; -1 with errno set.
int spool()
{
    std::string dir = spooldir();
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = dir + "/wobblecap.XXXXXX";
    sigset_t old = blockstops();
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    unblock(old);
    return fd;
}

// Ends the program for a failure of the copy in TMPDIR, not of the target.
[[noreturn]] void spoolfailed(output& out, int err)
{
    std::string why = "its temporary copy in " + spooldir() + ": " + std::strerror(err);
    cannot(out, why.c_str());
}

void flush(output& out)
{
    for (std::size_t done = 0; done < out.buffer.size();) {
        ssize_t n = write(out.fd, out.buffer.data() + done, out.buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && out.place >= 0)
            spoolfailed(out, errno);
        if (n < 0)
            cannot(out, errno);
        done += static_cast<std::size_t>(n);
    }
    out.buffer.clear();
}

// Room for `size` bytes of the file `fd` from its start, so that writing them
// cannot run out of space: reserved where the file system can, else checked.
bool reserve(int fd, off_t size)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > lim.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return true;
    int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
        int kept = ftruncate(fd, st.st_size);  // gives back what was reserved
        (void)kept;
        errno = err;
        return false;
    }
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0)
        return true;  // nothing to check by
    long double room = static_cast<long double>(fs.f_bavail) * fs.f_frsize + st.st_blocks * 512.0L;
    if (room >= size)
        return true;
    errno = ENOSPC;
    return false;
}

// The complete file in the spool copied over the target, uninterrupted.
void copyin(output& out)
{
    sigset_t old = blockstops();
    off_t size = lseek(out.fd, 0, SEEK_END);
    if (size < 0)
        spoolfailed(out, errno);
    if (!reserve(out.place, size))
        cannot(out, errno);
    std::vector<std::uint8_t> block(1 << 16);
    for (off_t at = 0; at < size;) {
        ssize_t n = pread(out.fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            spoolfailed(out, n < 0 ? errno : EIO);
        for (ssize_t done = 0; done < n;) {
            ssize_t m = pwrite(out.place, block.data() + done, static_cast<std::size_t>(n - done), at + done);
            if (m < 0 && errno == EINTR)
                continue;
            if (m < 0)
                cannot(out, errno);
            done += m;
        }
        at += n;
    }
    if (ftruncate(out.place, size) != 0 || fsync(out.place) != 0 || close(out.place) != 0)
        cannot(out, errno);
    close(out.fd);
    out.fd = out.place = -1;
    unblock(old);
}

}  // namespace

[[noreturn]] void cannot(output& out, const char* why)
{
    droptemp(out);
    std::fprintf(stderr, "wobblecap: cannot write %s: %s\n", out.name.c_str(), why);
    std::exit(1);
}

[[noreturn]] void cannot(output& out, int err) { cannot(out, std::strerror(err)); }

void openout(output& out, const std::string& file)
{
    trapstops();
    if (file == "-") {
        out.name = "standard output";
        out.fd = STDOUT_FILENO;
        return;
    }
    out.name = out.target = file;
    // What the name opens when it is not a file: a device, or a pipe through a
    // link such as /dev/stdout, whose own target is no path.
    struct stat st;
    bool exists = stat(file.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        out.fd = open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0)
            cannot(out, errno);
        return;
    }
    if (exists && S_ISDIR(st.st_mode))
        cannot(out, "is a folder");
    if (!follow(out.target))
        cannot(out, errno);
    auto slash = out.target.rfind('/');
    std::string dir = slash == out.target.npos ? "" : out.target.substr(0, slash + 1);
    std::string base = out.target.substr(slash + 1);
    long most = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    std::size_t longest = most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
    if (base.size() > longest)
        cannot(out, ENAMETOOLONG);
    // An existing file is replaced only where it could be written (as the
    // shell's > would: a file made read-only is refused, root may write any),
    // and is the one written in place if it comes to that.
    int writable = -1;
    if (exists) {
        writable = open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (writable < 0)
            cannot(out, errno);
    }
    // The temporary name is the target's between a dot and a random suffix,
    // the target's cut short where that would be too long (not inside a UTF-8
    // character).
    std::size_t keep = std::min(base.size(), longest > 8 ? longest - 8 : 0);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xc0) == 0x80)
        --keep;
    std::string name = dir + "." + base.substr(0, keep) + ".XXXXXX";
    sigset_t old = blockstops();
    int fd = mkstemp(name.data());
    int err = errno;
    if (fd >= 0) {
        out.temp = name;
        pending = out.temp.c_str();
    }
    unblock(old);
    mode_t mask = umask(0);
    umask(mask);
    struct stat mine;
    bool kept = fd >= 0 && fstat(fd, &mine) == 0 &&
                (!exists || (mine.st_uid == st.st_uid && mine.st_gid == st.st_gid) ||
                 fchown(fd, st.st_uid, st.st_gid) == 0) &&
                fchmod(fd, exists ? st.st_mode & 07777 : 0666 & ~mask) == 0;
    if (kept) {
        if (writable >= 0)
            close(writable);
        out.fd = fd;
        return;
    }
    if (fd >= 0) {
        err = errno;
        close(fd);
        droptemp(out);
    }
    if (!exists || (fd < 0 && err != EACCES))
        cannot(out, err);
    out.place = writable;
    out.fd = spool();
    if (out.fd < 0)
        spoolfailed(out, errno);
}

void putout(output& out, const std::uint8_t* bytes, std::size_t n)
{
    out.buffer.insert(out.buffer.end(), bytes, bytes + n);
    if (out.buffer.size() >= 1 << 16)
        flush(out);
}

void closeout(output& out)
{
    flush(out);
    if (out.place >= 0) {
        copyin(out);
        return;
    }
    int fd = out.fd;
    out.fd = -1;
    if (!out.temp.empty() && fsync(fd) != 0)
        cannot(out, errno);
    if (close(fd) != 0)
        cannot(out, errno);
    if (out.temp.empty())
        return;
    sigset_t old = blockstops();
    int done = rename(out.temp.c_str(), out.target.c_str());
    if (done == 0) {
        out.temp.clear();
        pending = nullptr;
    }
    unblock(old);
    if (done != 0)
        cannot(out, errno);
}
