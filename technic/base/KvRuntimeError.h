// KvRuntimeError: the framework's exception for misuse of its checked
// objects (safe pointers, the pointer registry). It carries one message.
#ifndef TECHNIC_KVRUNTIMEERROR_H
#define TECHNIC_KVRUNTIMEERROR_H

#include <exception>
#include <string>

class KvRuntimeError : public std::exception {
public:
    // A null message gives an empty text.
    explicit KvRuntimeError(const char* message);
    explicit KvRuntimeError(const std::string& message);
    ~KvRuntimeError() override;

    // The message's characters; valid as long as the exception lives.
    const char* what() const noexcept override;

private:
    std::string message_;
};

#endif
