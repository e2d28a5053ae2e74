/*
 * Keeps its own copy of the message, so what() does not depend on the caller's buffer.
 */
#include "technic/base/KvRuntimeError.h"

KvRuntimeError::KvRuntimeError(const char* message)
    : message_(message != nullptr ? message : "") {}

KvRuntimeError::KvRuntimeError(const std::string& message) : message_(message) {}

KvRuntimeError::~KvRuntimeError() = default;

const char* KvRuntimeError::what() const noexcept { return message_.c_str(); }
