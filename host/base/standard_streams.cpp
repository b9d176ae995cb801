#include "standard_streams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "report_text.h"

namespace panelhost {

namespace {

// Passes what is written on to the stream's own buffer as UTF-8. A
// character cut at the end of a write is held until the next one: the
// lines a supervised run relays come in pieces of a few KiB, and a piece
// may end inside a character. A console is written whole characters at a
// time, straight to its handle (what the C stream held flushed first): the
// C run time writes an unbuffered console a byte at a time, and a console
// reads each write in its code page by itself. Locked: a module's threads
// may have the host write while its main thread does.
class Utf8Buffer : public std::streambuf {
public:
    Utf8Buffer(std::ostream& stream, FILE* c_stream)
        : stream_(stream), to_(stream.rdbuf()), handle_(HANDLE(_get_osfhandle(_fileno(c_stream)))) {
        DWORD mode;
        console_ = handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
        InitializeCriticalSection(&lock_);
        stream_.rdbuf(this);
    }
    ~Utf8Buffer() override {
        pass({}, false);
        to_->pubsync();
        stream_.rdbuf(to_);
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = char(c);
        return pass(std::string_view(&byte, 1), true) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return pass(std::string_view(s, size_t(n)), true) ? n : 0;
    }
    int sync() override { return to_->pubsync(); }

private:
    bool pass(std::string_view bytes, bool more) {
        EnterCriticalSection(&lock_);
        held_.append(bytes);
        std::string text;
        held_.erase(0, append_utf8(held_, more, text));
        const bool whole = console_ ? to_console(text)
                                    : to_->sputn(text.data(), std::streamsize(text.size())) ==
                                          std::streamsize(text.size());
        LeaveCriticalSection(&lock_);
        return whole;
    }
    bool to_console(const std::string& text) {
        to_->pubsync();
        for (size_t at = 0; at < text.size();) {
            DWORD wrote = 0;
            if (!WriteFile(handle_, text.data() + at, DWORD(text.size() - at), &wrote, nullptr) || !wrote)
                return false;
            at += wrote;
        }
        return true;
    }

    std::ostream& stream_;
    std::streambuf* to_;
    HANDLE handle_;
    bool console_ = false;
    CRITICAL_SECTION lock_;
    std::string held_;
};

// The console's output code page, set to UTF-8 while the host runs and
// given back at its end, when the standard output or error is a console.
struct ConsoleCodePage {
    UINT was = 0;
    ConsoleCodePage() {
        DWORD mode;
        for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            if (GetConsoleMode(GetStdHandle(which), &mode)) {
                was = GetConsoleOutputCP();
                SetConsoleOutputCP(CP_UTF8);
                return;
            }
    }
    ~ConsoleCodePage() {
        if (was) SetConsoleOutputCP(was);
    }
};

}  // namespace

void use_utf8_standard_streams() {
    // Binary: the C run time writes a line end as the LF it is given, not
    // as CR LF.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Made after the standard streams, so undone before they are: the
    // buffers flush what they hold, then the code page is given back.
    static ConsoleCodePage code_page;
    static Utf8Buffer out(std::cout, stdout), err(std::cerr, stderr);
}

}  // namespace panelhost
