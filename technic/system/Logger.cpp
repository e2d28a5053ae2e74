#include "technic/system/Logger.h"

#include <cstdio>

#include "technic/base/DebugPrintSwitch.h"
#include "technic/system/DateTime.h"

namespace {

// Created when missing, every write appended ("ab").
constexpr int kAppendMode = File::ModeWrite | File::ModeCreate;

}  // namespace

Logger::Logger() = default;

Logger::~Logger() = default;

void Logger::init(const char* path, unsigned maxSize, unsigned backupCount) {
    // A count of 0 would make the ring position a division by zero.
    std::uint32_t count = backupCount;
    if (count < kMinBackupCount) {
        count = kMinBackupCount;
    } else if (count > kMaxBackupCount) {
        count = kMaxBackupCount;
    }
    // Under the lock, so that rebinding never tears a write on another thread.
    KvPthreadMutexLock lock(mutex_);
    path_ = path != nullptr ? path : "";
    maxSize_ = maxSize;
    magic_ = kBoundMagic;
    backupCount_ = count;
}

void Logger::write(const char* tag, const char* text) {
    // The stamp is taken before the lock: racing lines may be out of order.
    std::string line = currentTimeString(2);
    line += ",[";
    line += tag;
    line += "] ";
    line += text;
    line += "\n";

    KvPthreadMutexLock lock(mutex_);
    if (magic_ != kBoundMagic) {
        if (DebugPrintSwitch::instance().isOn()) {
            std::printf("Logger is not inition,%s", line.c_str());
        }
        return;
    }
    if (!lock.held()) {
        return;
    }
    if (!file_.open(path_.c_str(), kAppendMode)) {
        return;
    }
    if (!rotateIfNeeded()) {
        file_.close();
        return;
    }
    file_.write(line.data(), static_cast<int>(line.size()));
    file_.flush();
    file_.close();
}

bool Logger::rotateIfNeeded() {
    const std::int64_t size = file_.size();
    if (size < 0) {
        return false;
    }
    if (static_cast<std::uint32_t>(size) < maxSize_) {
        return true;
    }
    file_.close();
    const std::string backup = path_ + "." + std::to_string(backupIndex_ + 1);
    // Failures are ignored: a failed rename reopens the same full file.
    std::remove(backup.c_str());
    std::rename(path_.c_str(), backup.c_str());
    if (!file_.open(path_.c_str(), kAppendMode)) {
        return false;
    }
    backupIndex_ = (backupIndex_ + 1) % backupCount_;
    return true;
}

void Logger::writeLog(const char* path, const char* tag, const char* text, unsigned maxSize,
                      unsigned backupCount) {
    Logger logger;
    logger.init(path, maxSize, backupCount);
    logger.write(tag, text);
}
