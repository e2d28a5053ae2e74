#include "technic/xml/XmlFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "technic/files/AtomicFile.h"
#include "technic/files/File.h"
#include "technic/memory/TrackedAlloc.h"
#include "technic/text/ValueConvert.h"
#include "technic/xml/XmlDocument.h"

namespace {

// readFile reads through a buffer of at most this many bytes.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

XmlFile::XmlFile(TiXmlElement* element, int encoding) : element_(element), encoding_(encoding) {}

bool XmlFile::setAttribute(const std::string& name, const char* value) {
    if (element_ == nullptr || value == nullptr) {
        return false;
    }
    element_->SetAttribute(name.c_str(), value);
    return true;
}

bool XmlFile::setAttribute(const std::string& name, const std::string& value) {
    return setAttribute(name, value.c_str());
}

bool XmlFile::setAttribute(const std::string& name, unsigned long long value) {
    char text[100];
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%llu", value);
    return setAttribute(name, static_cast<const char*>(text));
}

bool XmlFile::setAttribute(const std::string& name, bool value) {
    std::string text;
    valueToString(value, text);
    return setAttribute(name, text.c_str());
}

bool XmlFile::setAttribute(const std::string& name, double value) {
    std::string text;
    valueToString(value, text);
    return setAttribute(name, text.c_str());
}

bool XmlFile::setAttribute(const std::string& name, int value) {
    if (element_ == nullptr) {
        return false;
    }
    element_->SetAttribute(name.c_str(), value);
    return true;
}

const char* XmlFile::attributeText(const std::string& name) const {
    return element_ != nullptr ? element_->Attribute(name.c_str()) : nullptr;
}

bool XmlFile::getAttribute(const std::string& name, std::string& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

bool XmlFile::getAttribute(const std::string& name, unsigned long long& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    unsigned long long parsed = 0;
    if (std::sscanf(text, "%llu", &parsed) == 1) {
        value = parsed;
    }
    return true;
}

bool XmlFile::getAttribute(const std::string& name, bool& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    stringToValue(std::string(text), value);
    return true;
}

bool XmlFile::getAttribute(const std::string& name, double& value) const {
    const char* text = attributeText(name);
    if (text == nullptr) {
        return false;
    }
    stringToValue(std::string(text), value);
    return true;
}

bool XmlFile::getAttribute(const std::string& name, int& value) const {
    if (element_ == nullptr) {
        return false;
    }
    const char* text = element_->Attribute(name.c_str());
    if (text == nullptr) {
        value = 0;
        return false;
    }
    // long is 64-bit on some hosts: saturate at int's limits as a 32-bit
    // strtol does.
    const long parsed = std::strtol(text, nullptr, 10);
    if (parsed > INT_MAX) {
        value = INT_MAX;
    } else if (parsed < INT_MIN) {
        value = INT_MIN;
    } else {
        value = static_cast<int>(parsed);
    }
    return true;
}

bool XmlFile::readFile(const std::string& path, std::string& text) {
    File file;
    // The path's bytes as they stand, as writeFile passes them: a converted
    // path (UTF-8 to wide to the locale's multibyte form) fails for non-ASCII
    // names in the C locale and for paths beyond the conversion's buffer, so
    // the store could not reopen a file it had written. Only a regular file:
    // a FIFO would block the open for ever.
    if (!file.openRegular(path.c_str())) {
        return false;
    }
    const std::int64_t size = file.size();
    if (size <= 0 || size > kMaxFileSize) {
        return false;
    }
    // Read through a small buffer straight into the text, which has room
    // for the padding that the store's in-place load appends for its parse.
    // A buffer of the file's size beside the text was a second full copy of
    // it: repeated loads of a 4 MB file took 1.7 times as long (allocator
    // and page faults), and a text of exactly its size was moved whole to
    // append the padding.
    const std::size_t total = static_cast<std::size_t>(size);
    const std::size_t chunk = std::min<std::size_t>(total, kReadChunk);
    std::unique_ptr<char[]> buffer(new (__FILE__, __LINE__) char[chunk]);
    std::string read;
    read.reserve(total + kXmlParsePadding);
    while (read.size() < total) {
        const int wanted = static_cast<int>(std::min(chunk, total - read.size()));
        if (file.read(buffer.get(), wanted) != wanted) {
            return false;
        }
        read.append(buffer.get(), static_cast<std::size_t>(wanted));
    }
    text.swap(read);
    return true;
}

bool XmlFile::writeFile(const std::string& path, const std::string& text) {
    return writeFileAtomically(path, text).ok();
}
