/*
 * Prepares the service's data folder, keeps the signing secret in it and guards it with a lock
 * file. The folder must exist before the other two are used, since neither creates it. The secret
 * is made on first use and read back from its file on each call, so it stays the same across
 * restarts.
 */
#include "service/config/data_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <openssl/rand.h>

#include "service/crypto/base64url.hpp"

namespace slatewise::backend {

void prepare_data_dir(const std::string& data_dir) {
    namespace fs = std::filesystem;
    fs::path dir(data_dir);
    // A folder that is already there keeps the permissions it has.
    if (fs::exists(dir)) {
        if (!fs::is_directory(dir)) throw std::runtime_error(data_dir + " exists and is not a folder");
        return;
    }
    // Folders we create: 0711, so that the database user can pass through to its own cluster
    // folder while nobody else can list what is here.
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (fs::exists(partial)) continue;
        if (mkdir(partial.c_str(), 0711) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + partial.string() + ": " + std::strerror(errno));
        // mkdir's mode is cut down by the umask: under 077, 0711 would become 0700 and shut the
        // database user out.
        chmod(partial.c_str(), 0711);
    }
}

std::string load_or_create_secret(const std::string& data_dir) {
    std::string path = (std::filesystem::path(data_dir) / "jwt-secret").string();
    // O_EXCL lets just one process create the file; EEXIST means a secret is already there, and
    // the code goes on to read it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char bytes[48];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            close(fd);
            unlink(path.c_str());
            throw std::runtime_error("no randomness for the signing secret");
        }
        // 48 random bytes become 64 base64url characters, well above the minimum of 32 checked
        // below.
        std::string secret = base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
        bool written = write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && fsync(fd) == 0;
        close(fd);
        if (!written) {
            // A partly written file must not stay, or the next start would find it and take it for
            // the secret.
            unlink(path.c_str());
            throw std::runtime_error("cannot write " + path);
        }
    } else if (errno != EEXIST) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }

    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    struct stat info {};
    fstat(fd, &info);
    // Any permission bit for group or others refuses the file: 0640 fails, 0600 and 0400 pass.
    if (info.st_mode & 077) {
        close(fd);
        throw std::runtime_error(path + " is readable by others; restrict it with chmod 600");
    }
    std::string secret(256, '\0');
    ssize_t got = read(fd, secret.data(), secret.size());
    close(fd);
    if (got < 32) throw std::runtime_error(path + " is too short to be a signing secret (delete it to make a new one)");
    secret.resize(static_cast<std::size_t>(got));
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    return secret;
}

DataDirLock::DataDirLock(const std::string& data_dir, bool wait) {
    std::string path = (std::filesystem::path(data_dir) / "service.lock").string();
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    int result;
    do {
        // Without `wait`, a lock held elsewhere makes flock fail at once. That does not throw: it
        // leaves `locked_` false for the caller to check. A wait interrupted by a signal is taken
        // up again.
        result = flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
}

DataDirLock::~DataDirLock() {
    // Closing the descriptor releases the lock, and so does the end of the process; the file
    // itself stays.
    if (fd_ >= 0) close(fd_);
}

}  // namespace slatewise::backend
