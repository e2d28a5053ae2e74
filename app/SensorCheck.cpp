#include "app/SensorCheck.h"

#include "app/HardwareInfoReader.h"
#include "app/ModuleConfigUpdater.h"
#include "app/ModuleListReader.h"
#include "app/SensorProtocol.h"
#include "technic/files/AtomicFile.h"
#include "technic/files/JournaledRewrite.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kBaudrate = 115200;
constexpr int kDatabits = 8;
constexpr int kLineTimeoutSec = 3;
constexpr int kDrainSize = 100;

// printf to standard output, flushed so that the order against the UART's
// standard error lines holds also when stdout is a pipe or file.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// A failed attempt ends no sooner than the drain's normal wait after it
// began. A line that fails at once (the peer hung up, the device reports
// errors, a stream of noise) made the endless retries spin, printing
// millions of lines a minute into a log on flash and taking a whole core;
// paced, the output grows by a few lines every 3 s whatever the line does.
void waitOutAttempt(std::chrono::steady_clock::time_point begun) {
    std::this_thread::sleep_until(begun + std::chrono::seconds(kLineTimeoutSec));
}

}  // namespace

SensorCheck::SensorCheck(const char* devicePath) : files_(cameraFiles()) { uart_.setDevice(devicePath); }

SensorCheck::~SensorCheck() { uart_.close(); }

int SensorCheck::initUart() {
    // Every call starts from a line that is not ready: a set-up that fails
    // now must not leave the query a "ready" from an earlier call, and the
    // port of that call is not left open behind the new one.
    uart_.close();
    lineReady_ = false;
    if (!uart_.open()) {
        say("open UART error\n");
        return 0;
    }
    int ok = 0;
    if (!uart_.setBaudrate(kBaudrate)) {
        say("setBaudrate error\n");
    } else if (!uart_.setDatabits(kDatabits)) {
        say("setDatabits error\n");
    } else if (!uart_.setStopbits(UART::StopBitsOne)) {
        say("setStopbits error\n");
    } else if (!uart_.setParity(UART::ParityNone)) {
        say("setParity error\n");
    } else {
        ok = 1;
    }
    if (!ok) {
        uart_.close();
    }
    lineReady_ = ok == 1;
    return ok;
}

int SensorCheck::clearUartBuffer() {
    say("Clear UART buffer\n");
    unsigned char scratch[kDrainSize];
    std::memset(scratch, 0, sizeof scratch);
    return uart_.read(scratch, kDrainSize, kLineTimeoutSec);
}

int SensorCheck::getSensorVersion(int& version) {
    // The query would never end on a line that is closed or not set up:
    // every send fails.
    if (!uart_.isOpen() || !lineReady_) {
        return 0;
    }
    unsigned char recvData[kVersionReplyLength];
    std::memset(recvData, 0, sizeof recvData);
    for (;;) {
        const auto begun = std::chrono::steady_clock::now();
        clearUartBuffer();

        unsigned char sendData[kVersionQueryLength];
        std::memcpy(sendData, kVersionQuery, sizeof sendData);
        const int sendLen = uart_.write(sendData, kVersionQueryLength);
        if (sendLen != kVersionQueryLength) {
            say("UART send failed,sendLen=%d\n", sendLen);
            waitOutAttempt(begun);
            continue;
        }
        say("send success\n");

        const int recvLen = uart_.read(recvData, kVersionReplyLength, kLineTimeoutSec);
        const ReplyVerdict verdict = judgeVersionReply(recvData, recvLen);
        say("%s", verdict.text.c_str());
        if (verdict.accepted) {
            version = verdict.version;
            return 1;
        }
        waitOutAttempt(begun);
    }
}

// ---------------------------------------------------------------------------
// The check flow.

namespace {

const char kFactoryInfoPath[] = "/mnt/mtd/code/factory_setting/machineinfo.ini";
const char kModuleConfigPath[] = "/hd1/moduleConfig/moduleConfig.xml";

const char kModelCode[] = "HBX742";
constexpr int kVersionQueryType = 16;      // sensor type that calls for the query
constexpr int kLastOldRevision = 105;      // highest version of the older module

// Finishes or discards a rewrite of the configuration that a power cut
// interrupted (on FAT, where the rewrite goes through a complete copy), and
// says so in one line on standard error for the boot log; standard output
// is the check's own.
void recoverConfiguration(const std::string& path) {
    const RecoveryResult r = recoverInterruptedRewrite(path);
    switch (r.kind) {
    case RecoveryResult::Nothing:
        break;
    case RecoveryResult::Finished:
        std::fprintf(stderr, "%s: finished an interrupted rewrite from its complete copy %s\n", path.c_str(),
                     r.copy.c_str());
        break;
    case RecoveryResult::Discarded:
        std::fprintf(stderr, "%s: removed the incomplete copy %s of an interrupted rewrite, file unchanged\n",
                     path.c_str(), r.copy.c_str());
        break;
    case RecoveryResult::Failed:
        std::fprintf(stderr, "%s: recovery of an interrupted rewrite failed: %s\n", path.c_str(),
                     r.failure.message().c_str());
        break;
    }
}

}  // namespace

SensorCheck::CheckFiles SensorCheck::cameraFiles() {
    CheckFiles files;
    files.factoryInfo = kFactoryInfoPath;
    files.moduleConfig = kModuleConfigPath;
    return files;
}

int SensorCheck::getHardwareInfo(std::string& code) { return readHardwareInfo(files_.factoryInfo, code); }

int SensorCheck::getSensorType(const std::string& modelCode, const std::string& hardwareCode, int& type) {
    type = readSensorType(files_.moduleConfig, modelCode, hardwareCode);
    return 1;
}

int SensorCheck::updateModuleConfig() { return updateModuleConfigFile(files_.moduleConfig); }

int SensorCheck::checkSensor(const CheckFiles& files) {
    files_ = files;
    return checkSensor();
}

int SensorCheck::checkSensor() {
    // A run cut short during an earlier rewrite (a kill, a power cut) left
    // its temporary file beside the configuration, or on FAT a copy of the
    // new text; nothing else removes them, and a complete copy is the text
    // the configuration was being brought to.
    removeStaleTemporaries(files_.moduleConfig);
    recoverConfiguration(files_.moduleConfig);
    std::string hardwareCode;
    if (!getHardwareInfo(hardwareCode)) {
        say("getHardwareInfo error\n");
        return 0;
    }
    int type = 0;
    getSensorType(kModelCode, hardwareCode, type);
    if (type != kVersionQueryType) {
        return 1;
    }
    int version = 0;
    if (!getSensorVersion(version)) {
        return 0;  // the line is not open: no version, nothing to decide
    }
    if (version > kLastOldRevision) {
        say("new version sensor");
        return 1;
    }
    return updateModuleConfig() == 1 ? 1 : 0;
}
