// Character-set conversion with the C library's iconv converters, and the
// process and kernel thread ids.
//
// Character sets are named as iconv_open accepts them; "UTF8" is UTF-8 and
// "WCHAR_T" the platform's wchar_t encoding (UCS-4 in host byte order).
//
// Every conversion returns iconv's count of characters converted in a
// non-reversible way (0 or more) on success, and -1 on failure. Failures: a
// character-set name the platform does not know, an input sequence that is
// invalid or cut short, a character the target cannot represent, and an
// output larger than the fixed capacity: n + 1 wide characters for a wide
// result, 3 * n + 3 bytes for an 8-bit one (n = characters of the input).
//
// The output string is always replaced. On success it holds the characters
// produced up to the first 0 among them (an embedded 0 of the input is
// converted, but ends the output). On failure it is empty, except for
// charsetToWide, which keeps what was converted before the failure.
//
// Each call opens and closes its own converter and buffer: the functions
// share no state and may run on several threads at once. Nothing is printed
// or thrown, apart from KvBadAlloc when memory is exhausted.
#ifndef TECHNIC_STRING_UTIL_H
#define TECHNIC_STRING_UTIL_H

#include <string>

// "UTF8" -> "WCHAR_T".
int utf8ToWide(const std::string& in, std::wstring& out);
// "WCHAR_T" -> "UTF8".
int wideToUtf8(const std::wstring& in, std::string& out);
// fromCharset -> "WCHAR_T". fromCharset must not be null.
int charsetToWide(const char* fromCharset, const std::string& in, std::wstring& out);
// "WCHAR_T" -> toCharset. toCharset must not be null.
int wideToCharset(const char* toCharset, const std::wstring& in, std::string& out);
// fromCharset -> toCharset, both 8-bit texts.
int convertCharset(const std::string& fromCharset, const std::string& in,
                   const std::string& toCharset, std::string& out);

// The process id (getpid).
int getProcessId();
// The calling thread's kernel thread id (gettid), the id that tracked
// allocation records.
int getThreadId();

#endif
