#pragma once
// The service's data folder: the token-signing secret (mode 0600), the lock that keeps a second
// `serve` off the same folder, and the private database cluster beneath it.
#include <string>

namespace slatewise::backend {

// Creates the folder if needed (traversable by the database user when we are root).
void prepare_data_dir(const std::string& data_dir);

// Reads the signing secret, making a new random one on first use. Never printed anywhere.
std::string load_or_create_secret(const std::string& data_dir);

// An exclusive lock on DATA_DIR/service.lock, held while the object lives.
class DataDirLock {
public:
    // `wait` false: returns an unlocked object at once when someone else holds it.
    DataDirLock(const std::string& data_dir, bool wait);
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;
    bool locked() const { return fd_ >= 0 && locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace slatewise::backend
