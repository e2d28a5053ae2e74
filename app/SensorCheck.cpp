#include "app/SensorCheck.h"

#include "app/HardwareInfoReader.h"
#include "app/ModuleConfigUpdater.h"
#include "app/ModuleListReader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBaudrate = 115200;
constexpr int kDatabits = 8;
constexpr int kStopbitsCode = 0;  // one stop bit
constexpr int kParityCode = 0;    // none
constexpr int kLineTimeoutSec = 3;
constexpr int kDrainSize = 100;

constexpr int kQueryLength = 11;
constexpr int kReplyLength = 22;

const unsigned char kVersionQuery[kQueryLength] = {0xFE, 0x04, 0x01, 0x05, 0x81, 0x09,
                                                   0x00, 0x03, 0xFF, 0x96, 0xFF};

// The reply as the sensor sends it; version bytes 13-15 give 103 here.
const unsigned char kVersionReply[kReplyLength] = {
    0xFE, 0x04, 0x02, 0x10, 0x90, 0x51, 0x54, 0x52, 0x35, 0x33, 0x30,
    0x30, 0x4B, 0x01, 0x00, 0x03, 0x01, 0x00, 0x01, 0xFF, 0xBB, 0xFF};

constexpr int kCheckedHeaderBytes = 6;  // offsets 0-5: differences only reported
constexpr int kEndMark1 = 19;           // must match
constexpr int kEndMark2 = 21;           // must match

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

}  // namespace

SensorCheck::SensorCheck(const char* devicePath) { uart.setDevice(devicePath); }

SensorCheck::~SensorCheck() { uart.close(); }

int SensorCheck::initUart() {
    // Every call starts from a line that is not ready: a set-up that fails
    // now must not leave the query a "ready" from an earlier call, and the
    // port of that call is not left open behind the new one.
    uart.close();
    lineReady = false;
    if (!uart.open()) {
        say("open UART error\n");
        return 0;
    }
    int ok = 0;
    if (!uart.setBaudrate(kBaudrate)) {
        say("setBaudrate error\n");
    } else if (!uart.setDatabits(kDatabits)) {
        say("setDatabits error\n");
    } else if (!uart.setStopbits(kStopbitsCode)) {
        say("setStopbits error\n");
    } else if (!uart.setParity(kParityCode)) {
        say("setParity error\n");
    } else {
        ok = 1;
    }
    if (!ok) {
        uart.close();
    }
    lineReady = ok == 1;
    return ok;
}

int SensorCheck::clearUartBuffer() {
    say("Clear UART buffer\n");
    unsigned char scratch[kDrainSize];
    std::memset(scratch, 0, sizeof scratch);
    return uart.read(scratch, kDrainSize, kLineTimeoutSec);
}

int SensorCheck::getSensorVersion(int& version) {
    // The query would never end on a line that is closed or not set up:
    // every send fails.
    if (!uart.isOpen() || !lineReady) {
        return 0;
    }
    unsigned char recvData[kReplyLength];
    std::memset(recvData, 0, sizeof recvData);
    for (;;) {
        clearUartBuffer();

        unsigned char sendData[kQueryLength];
        std::memcpy(sendData, kVersionQuery, sizeof sendData);
        const int sendLen = uart.write(sendData, kQueryLength);
        if (sendLen != kQueryLength) {
            say("UART send failed,sendLen=%d\n", sendLen);
            continue;
        }
        say("send success\n");

        const int recvLen = uart.read(recvData, kReplyLength, kLineTimeoutSec);
        if (recvLen != kReplyLength) {
            std::printf("UART recv failed,recv len=%d\n", recvLen);
            std::printf("recv:");
            for (int i = 0; i < recvLen; ++i) {
                std::printf("0x%x ", static_cast<unsigned>(recvData[i]));
            }
            say("\n");
            continue;
        }

        for (int i = 0; i < kCheckedHeaderBytes; ++i) {
            if (recvData[i] != kVersionReply[i]) {
                std::printf("1szRecvData[%d]=%x,expRecv[%d]=%x\n", i, static_cast<unsigned>(recvData[i]), i,
                            static_cast<unsigned>(kVersionReply[i]));
            }
        }
        std::fflush(stdout);
        if (recvData[kEndMark1] != kVersionReply[kEndMark1]) {
            say("2szRecvData[%d]=%x,expRecv[%d]=%x\n", kEndMark1, static_cast<unsigned>(recvData[kEndMark1]),
                kEndMark1, static_cast<unsigned>(kVersionReply[kEndMark1]));
            continue;
        }
        if (recvData[kEndMark2] != kVersionReply[kEndMark2]) {
            say("3szRecvData[%d]=%x,expRecv[%d]=%x\n", kEndMark2, static_cast<unsigned>(recvData[kEndMark2]),
                kEndMark2, static_cast<unsigned>(kVersionReply[kEndMark2]));
            continue;
        }

        version = 100 * recvData[13] + 10 * recvData[14] + recvData[15];
        say("version = %d\n", version);
        return 1;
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

}  // namespace

SensorCheck::CheckFiles SensorCheck::cameraFiles() {
    CheckFiles files;
    files.factoryInfo = kFactoryInfoPath;
    files.moduleConfig = kModuleConfigPath;
    return files;
}

int SensorCheck::getHardwareInfo(std::string& code) {
    return readHardwareInfo(kFactoryInfoPath, code);
}

int SensorCheck::getSensorType(const std::string& modelCode, const std::string& hardwareCode,
                               int& type) {
    return readSensorType(kModuleConfigPath, modelCode, hardwareCode, type);
}

int SensorCheck::updateModuleConfig() { return updateModuleConfigFile(kModuleConfigPath); }

int SensorCheck::checkSensor() { return checkSensor(cameraFiles()); }

int SensorCheck::checkSensor(const CheckFiles& files) {
    std::string hardwareCode;
    if (!readHardwareInfo(files.factoryInfo, hardwareCode)) {
        say("getHardwareInfo error\n");
        return 0;
    }
    int type = 0;
    readSensorType(files.moduleConfig, kModelCode, hardwareCode, type);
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
    return updateModuleConfigFile(files.moduleConfig) == 1 ? 1 : 0;
}
