#include "supervisor.h"

#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <streambuf>

#include "call_names.h"
#include "process_memory.h"
#include "module_files.h"
#include "sealed_frames.h"
#include "step_args.h"

namespace panelhost {

const char kSupervisedCommand[] = "--supervised-run";
const char kCallLimitNeeds[] = "--timeout needs a number of seconds from 0.001 to 3600";

bool read_call_limit(const std::string& seconds, uint32_t& ms) {
    ArgValue value;
    std::string why;
    if (!read_step_arg(kValueArg, seconds, value, why) || !(value.number >= 0.001 && value.number <= 3600.0))
        return false;
    ms = uint32_t(std::llround(value.number * 1000.0));
    return true;
}

namespace {

constexpr uint32_t kStatusMagic = 0x50485356;  // "VSHP"

// How long past the call limit the parent waits before it ends the child:
// the child's own guard stops a hung call at the limit, and gives a thread
// it cannot get back (or one held in host code) up to 12 s more before it
// ends the process with its reason.
constexpr uint32_t kGuardGraceMs = 15000;

// A step of the host's own work, as the child last noted it.
struct StatusStep {
    LONG kind, row, check;
    char text[kRunStepText];
};

// The block parent and child share. Only plain stores from the child;
// the parent reads the strings once the call counter says they are set.
// Module code can write all of it: the parent takes "finished" only with
// the seal, and the rest says where, never whether, the run failed.
struct StatusBlock {
    uint32_t magic;
    uint32_t call_limit_ms;    // the parent's hard deadline, for the child's own guard
    volatile LONG ready;       // the child is running the command
    volatile LONG finished;    // ... and reached its end
    volatile LONG status;      // its exit status then
    volatile LONG calls;       // odd while module code runs
    volatile LONG crash_code;  // an exception nothing handled
    volatile LONG crash_address;
    CallNameTable names;       // the module call begun last, by the names' places
    char fatal[160];  // what the in-process guard said it could not recover from
    uint8_t secret[16];        // the parent's, until the child has taken it
    volatile LONG frames_sent;  // on the report pipe, when finished
    uint8_t end_seal[32];      // over the status and frames_sent: "finished" is the child's
    // Two slots: the child writes the one not shown, then shows it, so the
    // last step noted is whole whenever the child dies.
    volatile LONG steps_noted;
    StatusStep steps[2];
    volatile LONG memory_noted;
    uint32_t private_bytes, peak_private_bytes;
};

StatusBlock g_own_block;            // outside a supervised child: written, never read
StatusBlock* g_block = &g_own_block;

// The child's end of the report pipe and the run's secret, in the child's
// own memory.
HANDLE g_report = nullptr;
RunSecret g_secret{};
uint32_t g_frames_sent = 0;

void copy_text(char* to, size_t size, const char* from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
    to[i] = 0;
}

std::string block_text(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string end_message(LONG status, LONG frames) {
    return "finished " + std::to_string(status) + " after " + std::to_string(frames) + " frames";
}

// The child's standard output and error, passed on a whole line at a time
// and flushed at each line's end: what the host printed before a module
// ended the process is not lost in a buffer, and the parent relays lines,
// not pieces of them.
class LineBuffer : public std::streambuf {
public:
    explicit LineBuffer(std::streambuf* to) : to_(to) {}
    ~LineBuffer() override { sync(); }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        line_ += char(c);
        if (c == '\n' || line_.size() >= 4096) sync();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
        return n;
    }
    int sync() override {
        if (!line_.empty()) to_->sputn(line_.data(), std::streamsize(line_.size()));
        line_.clear();
        return to_->pubsync();
    }

private:
    std::streambuf* to_;
    std::string line_;
};

// An exception nothing caught (a stack overflow past the guard, a fault in
// a thread the module started): into the block, then end with its code.
LONG WINAPI note_crash(EXCEPTION_POINTERS* info) {
    g_block->crash_address = LONG(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress));
    g_block->crash_code = LONG(info->ExceptionRecord->ExceptionCode);
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

int run_child(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, CommandRunner run) {
    // args: kSupervisedCommand <status block handle> <report pipe handle> <command...>
    if (args.size() < 4) {
        err << "error: " << kSupervisedCommand << " is the panel host's own; run a command instead\n";
        return 2;
    }
    HANDLE mapping = HANDLE(uintptr_t(std::strtoul(args[1].c_str(), nullptr, 10)));
    HANDLE report = HANDLE(uintptr_t(std::strtoul(args[2].c_str(), nullptr, 10)));
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(StatusBlock));
    if (!view || static_cast<StatusBlock*>(view)->magic != kStatusMagic) {
        err << "error: " << kSupervisedCommand << " is the panel host's own; run a command instead\n";
        return 2;
    }
    CloseHandle(mapping);  // the view stays
    g_block = static_cast<StatusBlock*>(view);
    use_call_name_table(&g_block->names);
    call_note_state::calls = &g_block->calls;
    // The secret leaves the block before any module code runs.
    std::memcpy(g_secret.data(), g_block->secret, g_secret.size());
    SecureZeroMemory(g_block->secret, sizeof g_block->secret);
    g_report = report;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(note_crash);
    LineBuffer out_lines(out.rdbuf()), err_lines(err.rdbuf());
    std::streambuf* const out_own = out.rdbuf(&out_lines);
    std::streambuf* const err_own = err.rdbuf(&err_lines);
    g_block->ready = 1;
    const std::vector<std::string> command(args.begin() + 3, args.end());
    const int status = run(command, out, err);
    out.flush();
    err.flush();
    out.rdbuf(out_own);
    err.rdbuf(err_own);
    if (!g_block->memory_noted) note_run_memory();
    g_block->status = status;
    g_block->frames_sent = LONG(g_frames_sent);
    const std::string seal = seal_of(g_secret, end_message(status, LONG(g_frames_sent)));
    std::memcpy(g_block->end_seal, seal.data(), sizeof g_block->end_seal);
    MemoryBarrier();
    g_block->finished = 1;
    return status;
}

// --- Starting the child -----------------------------------------------------------

// One argument as the child's command-line parser reads it back: quoted,
// backslashes doubled only where a quote follows them.
std::wstring quote(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

// One of the child's pipes, read as it comes by a thread of its own that
// waits in an overlapped ReadFile (polling a pipe costs a server round trip
// each time under Wine). Another process may hold the pipe open long after
// the child, so once the child has ended the reader is stopped: it takes
// what the pipe still holds, every byte the child wrote, and ends.
struct Relay {
    // Bytes taken after the stop at most: what the child left in the pipe
    // is at most its buffer and one last write; more is another process's.
    static constexpr DWORD kLeftAtMost = 1u << 20;
    Handle read;
    CRITICAL_SECTION* lock = nullptr;  // one writer at a time on the parent's streams
    HANDLE thread = nullptr;
    Handle arrived, stopped;  // the read's completion; the run is over
    volatile LONG stopping = 0;
    OVERLAPPED overlapped{};
    char buffer[65536];
    virtual ~Relay() {
        if (thread) CloseHandle(thread);
    }
    virtual void take(const char* bytes, size_t got) = 0;
    virtual void end() = 0;

    // True with bytes; false once the pipe has ended or, stopped, is empty.
    bool read_some(DWORD& got) {
        got = 0;
        if (!ReadFile(read.get(), buffer, sizeof buffer, nullptr, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;  // every writer gone
            HANDLE events[] = {arrived.get(), stopped.get()};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // Nothing left in the pipe: the stop ends the wait, and a
                // read completed as it was cancelled is still taken.
                CancelIo(read.get());
                return GetOverlappedResult(read.get(), &overlapped, &got, TRUE) && got;
            }
        }
        return GetOverlappedResult(read.get(), &overlapped, &got, TRUE) && got;
    }
    static DWORD WINAPI pump(void* self) {
        Relay& r = *static_cast<Relay*>(self);
        DWORD left = kLeftAtMost;
        for (DWORD got = 0; r.read_some(got);) {
            if (r.stopping) {
                if (!left) break;
                got = got < left ? got : left;
                left -= got;
            }
            r.take(r.buffer, got);
        }
        r.end();
        return 0;
    }
    bool start() {
        arrived.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        stopped.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!arrived || !stopped) return false;
        overlapped.hEvent = arrived.get();
        thread = CreateThread(nullptr, 0, pump, this, 0, nullptr);
        return thread != nullptr;
    }
    // The child has ended: take what is left and end.
    void stop() {
        InterlockedExchange(&stopping, 1);
        if (stopped) SetEvent(stopped.get());
    }
    // True once the pipe has ended or the stopped reader has emptied it.
    bool wait(DWORD ms) { return !thread || WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
};

// The child's standard output or error, relayed a whole line at a time
// (the other stream's lines never land inside one of its lines), up to a
// cap; the rest is counted and dropped.
struct OutputRelay : Relay {
    static constexpr size_t kLinePiece = 4096;
    std::ostream* to = nullptr;
    std::string prefix;
    size_t cap = 0, taken = 0;
    uint64_t dropped = 0, lines = 0;
    std::string line;

    void take(const char* bytes, size_t got) override {
        const size_t keep = taken < cap ? (cap - taken < got ? cap - taken : got) : 0;
        taken += keep;
        dropped += got - keep;
        for (size_t i = 0; i < keep; ++i) {
            line += bytes[i];
            if (bytes[i] == '\n' || line.size() >= kLinePiece) pass_line();
        }
    }
    void end() override { pass_line(); }
    void pass_line() {
        if (line.empty()) return;
        ++lines;
        if (to) {
            EnterCriticalSection(lock);
            *to << prefix << line;
            if (!prefix.empty() && line.back() != '\n') *to << '\n';
            to->flush();
            LeaveCriticalSection(lock);
        }
        line.clear();
    }
};

// The report pipe: sealed frames, each handed on as its fields.
struct FrameRelay : Relay {
    std::unique_ptr<FrameReader> reader;
    void take(const char* bytes, size_t got) override { reader->read(bytes, got); }
    void end() override { reader->end(); }
};

CRITICAL_SECTION* output_lock() {
    static CRITICAL_SECTION lock;
    static const bool ready = (InitializeCriticalSection(&lock), true);
    (void)ready;
    return &lock;
}

// A pipe from the child: the write end the child's to inherit, the read end
// the parent's alone and overlapped, so that its reader can be stopped.
bool make_pipe(Handle& read, Handle& write, SECURITY_ATTRIBUTES* inherit) {
    static volatile LONG pipes = 0;
    const std::wstring name = L"\\\\.\\pipe\\panelhost-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&pipes));
    read.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                1 << 16, 0, nullptr));
    if (!read) return false;
    write.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, inherit, OPEN_EXISTING, 0, nullptr));
    return bool(write);
}

bool same_bytes(const std::string& a, const uint8_t* b) { return std::memcmp(a.data(), b, a.size()) == 0; }

std::string error_text(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

// --- Module calls -----------------------------------------------------------------

volatile long* call_note_state::calls = &g_own_block.calls;

bool send_report_frame(const std::vector<std::string>& fields) {
    if (!g_report) return false;
    const std::string frame = sealed_frame(g_secret, g_frames_sent++, fields);
    for (size_t at = 0; at < frame.size();) {
        DWORD written = 0;
        if (!WriteFile(g_report, frame.data() + at, DWORD(frame.size() - at), &written, nullptr) || !written) {
            g_report = nullptr;  // the parent reads no more: the run's end says how many frames it sent
            return false;
        }
        at += written;
    }
    return true;
}

void note_run_step(uint32_t kind, uint32_t row, uint32_t check, const std::string& text) {
    StatusStep& step = g_block->steps[g_block->steps_noted & 1];
    step.kind = LONG(kind), step.row = LONG(row), step.check = LONG(check);
    copy_text(step.text, sizeof step.text, text.c_str());
    MemoryBarrier();
    InterlockedIncrement(&g_block->steps_noted);
}

void note_run_memory() {
    const ProcessMemory m = own_process_memory();
    if (!m.known) return;
    g_block->private_bytes = uint32_t(m.private_bytes);
    g_block->peak_private_bytes = uint32_t(m.peak_private_bytes);
    MemoryBarrier();
    InterlockedIncrement(&g_block->memory_noted);
}

uint32_t supervised_call_limit_ms() { return g_block == &g_own_block ? 0 : g_block->call_limit_ms; }

void note_unrecoverable(const char* what) { copy_text(g_block->fatal, sizeof g_block->fatal, what); }

void end_unrecoverable(const char* what) {
    note_unrecoverable(what);
    std::fprintf(stderr, "panel host: %s\n", what);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
}

// --- Supervising ------------------------------------------------------------------

namespace {

// One supervised run: the status block, the pipes and their relays, the
// job and the child, each given back when the run is over.
class SupervisedRun {
public:
    explicit SupervisedRun(const SuperviseOptions& options) : options_(options) {}
    ~SupervisedRun() {
        if (block_) UnmapViewOfFile(block_);
    }
    SupervisedRun(const SupervisedRun&) = delete;
    SupervisedRun& operator=(const SupervisedRun&) = delete;

    bool make_block_and_pipes(std::string& error);
    bool start_child(std::string& error);
    void watch(SuperviseOutcome& outcome);
    void collect(SuperviseOutcome& outcome);

private:
    bool start_relays(std::string& error);

    const SuperviseOptions& options_;
    SECURITY_ATTRIBUTES inherit_{sizeof inherit_, nullptr, TRUE};
    Handle mapping_;
    StatusBlock* block_ = nullptr;
    // On the heap: a reader that never ends keeps its record (see collect).
    std::unique_ptr<OutputRelay> out_{new OutputRelay}, err_{new OutputRelay};
    std::unique_ptr<FrameRelay> report_{new FrameRelay};
    RunSecret secret_{};
    Handle out_write_, err_write_, report_write_, nothing_;
    Handle job_, child_;
};

bool SupervisedRun::make_block_and_pipes(std::string& error) {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit_, PAGE_READWRITE, 0, sizeof(StatusBlock), nullptr));
    if (!mapping_) {
        error = error_text("cannot make the run's status block");
        return false;
    }
    block_ = static_cast<StatusBlock*>(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, sizeof(StatusBlock)));
    if (!block_) {
        error = error_text("cannot map the run's status block");
        return false;
    }
    std::memset(block_, 0, sizeof *block_);
    block_->magic = kStatusMagic;
    block_->call_limit_ms = options_.call_limit_ms;
    if (BCryptGenRandom(nullptr, secret_.data(), ULONG(secret_.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        error = "cannot draw the run's secret from the system's random number generator";
        return false;
    }
    std::memcpy(block_->secret, secret_.data(), secret_.size());

    OutputRelay &out = *out_, &err = *err_;
    FrameRelay& report = *report_;
    out.lock = err.lock = report.lock = output_lock();
    if (!make_pipe(out.read, out_write_, &inherit_) || !make_pipe(err.read, err_write_, &inherit_) ||
        !make_pipe(report.read, report_write_, &inherit_)) {
        error = error_text("cannot make the run's pipes");
        return false;
    }
    out.to = options_.out, out.cap = options_.output_cap, out.prefix = options_.output_prefix;
    err.to = options_.err, err.cap = options_.output_cap, err.prefix = options_.output_prefix;
    report.reader.reset(new FrameReader(secret_, options_.report_cap, options_.report_frame));
    nothing_.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit_, OPEN_EXISTING, 0,
                               nullptr));
    return true;
}

bool SupervisedRun::start_child(std::string& error) {
    // The child gets these handles and no others: not this process's own
    // standard output and error, which may be a test runner's pipe.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE own = GetStdHandle(which);
        if (own && own != INVALID_HANDLE_VALUE) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE handed[] = {mapping_.get(), out_write_.get(), err_write_.get(), report_write_.get(), nothing_.get()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_memory(list_size ? list_size : 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    const bool have_list = list_size && InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                           UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                                     nothing_ ? sizeof handed : sizeof handed - sizeof(HANDLE),
                                                     nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = have_list ? sizeof startup : sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing_.get();
    startup.StartupInfo.hStdOutput = out_write_.get();
    startup.StartupInfo.hStdError = err_write_.get();
    if (have_list) startup.lpAttributeList = list;

    const std::wstring program = widen(options_.program.empty() ? own_program() : options_.program);
    std::wstring command = quote(program) + L" " + quote(widen(kSupervisedCommand)) + L" " +
                           std::to_wstring(uintptr_t(mapping_.get())) + L" " +
                           std::to_wstring(uintptr_t(report_write_.get()));
    for (const std::string& a : options_.args) command += L" " + quote(widen(a));
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);

    job_.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job_ || !SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = error_text("cannot make a job object for the run");
        return false;
    }

    // No console: the child's standard handles are the pipes, and a console
    // of its own (no window, but a console host process that Wine starts
    // for it) was one more process started and ended with every command.
    PROCESS_INFORMATION process{};
    const DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                        &startup.StartupInfo, &process);
    const DWORD create_error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(list);
    out_write_.reset();
    err_write_.reset();
    report_write_.reset();
    nothing_.reset();
    if (!created) {
        error = "cannot start " + narrow(program) + " (error " + std::to_string(create_error) + ")";
        return false;
    }
    child_.reset(process.hProcess);
    Handle thread(process.hThread);
    if (!AssignProcessToJobObject(job_.get(), child_.get())) {
        error = error_text("cannot put the run in its job object");
        TerminateProcess(child_.get(), 0xDEAD);
        return false;
    }
    ResumeThread(thread.get());
    if (!start_relays(error)) return false;
    if (options_.started) options_.started(process.dwProcessId);
    return true;
}

bool SupervisedRun::start_relays(std::string& error) {
    if (out_->start() && err_->start() && report_->start()) return true;
    error = error_text("cannot start the run's output readers");
    TerminateJobObject(job_.get(), 0xDEAD);
    WaitForSingleObject(child_.get(), 10000);
    out_->stop(), err_->stop(), report_->stop();
    out_->wait(5000), err_->wait(5000), report_->wait(5000);
    return false;
}

// Until the child ends, or it does not start in time, or a call into module
// code runs past the hard deadline.
void SupervisedRun::watch(SuperviseOutcome& outcome) {
    const DWORD start = GetTickCount();
    LONG seen_calls = 0;
    DWORD call_began = start;
    while (WaitForSingleObject(child_.get(), 10) != WAIT_OBJECT_0) {
        const DWORD now = GetTickCount();
        if (!block_->ready) {
            if (now - start > options_.startup_limit_ms) {
                outcome.startup_timed_out = true;
                break;
            }
            continue;
        }
        const LONG calls = block_->calls;
        if (calls != seen_calls) seen_calls = calls, call_began = now;
        if ((calls & 1) && now - call_began > options_.call_limit_ms + kGuardGraceMs) {
            outcome.timed_out = true;
            break;
        }
    }
    if (outcome.timed_out || outcome.startup_timed_out) {
        TerminateJobObject(job_.get(), 0xDEAD);
        WaitForSingleObject(child_.get(), 10000);
    }
}

void SupervisedRun::collect(SuperviseOutcome& outcome) {
    OutputRelay &out = *out_, &err = *err_;
    FrameRelay& report = *report_;
    // The child has ended, and with it every byte it wrote is in the pipes.
    // Whatever else the run started ends now (the module's processes, the
    // desktop process Wine started for it); the readers take what the pipes
    // hold and end, whoever else may still hold a pipe open.
    TerminateJobObject(job_.get(), 0xDEAD);
    out.stop(), err.stop(), report.stop();
    bool drained = out.wait(5000) && err.wait(5000) && report.wait(5000);
    if (!drained) {
        // A reader still blocked holds its pipe and its record: leave both
        // to it rather than pull them away under it.
        if (!out_->wait(0)) out_.release();
        if (!err_->wait(0)) err_.release();
        if (!report_->wait(0)) report_.release();
    }
    DWORD code = 0;
    GetExitCodeProcess(child_.get(), &code);
    outcome.exit_code = code;
    outcome.ready = block_->ready != 0;
    const LONG frames_sent = block_->frames_sent;
    const bool sealed = same_bytes(seal_of(secret_, end_message(block_->status, frames_sent)), block_->end_seal);
    // Every frame the child sent was read (or dropped past the cap), none
    // added: the end seal counts them.
    bool all_read = true;
    if (report_) all_read = uint64_t(frames_sent) == report.reader->frames() + report.reader->dropped();
    else if (options_.report_frame) all_read = false;
    outcome.unsealed_end = block_->finished != 0 && !sealed;
    outcome.finished = block_->finished != 0 && sealed && all_read && !outcome.timed_out;
    outcome.status = block_->status;
    outcome.in_call = (block_->calls & 1) != 0;
    outcome.crash_code = uint32_t(block_->crash_code);
    outcome.crash_address = uint32_t(block_->crash_address);
    if (block_->calls) {
        NamedCall call = read_call_names(block_->names);
        outcome.module = std::move(call.module);
        outcome.gauge = std::move(call.gauge);
        outcome.routine = std::move(call.routine);
    }
    outcome.fatal = block_text(block_->fatal, sizeof block_->fatal);
    if (const LONG noted = block_->steps_noted) {
        const StatusStep& step = block_->steps[(noted - 1) & 1];
        outcome.step = {true, uint32_t(step.kind), uint32_t(step.row), uint32_t(step.check),
                        block_text(step.text, sizeof step.text)};
    }
    if (block_->memory_noted) {
        outcome.private_bytes = block_->private_bytes;
        outcome.peak_private_bytes = block_->peak_private_bytes;
    }
    outcome.dropped_out = out.dropped;
    outcome.dropped_err = err.dropped;
    outcome.relayed_lines = out.lines + err.lines;
    outcome.relayed_bytes = out.taken + err.taken;
    if (report_) {
        outcome.report_frames = report.reader->frames();
        outcome.dropped_report = report.reader->dropped();
        outcome.channel_fault = report.reader->fault();
    } else if (options_.report_frame) {
        outcome.channel_fault = "the report pipe was still held open after the run's process ended";
    }
    if (report_ && sealed && block_->finished && !all_read && outcome.channel_fault.empty())
        outcome.channel_fault = "the run sent " + std::to_string(frames_sent) + " frames and " +
                                std::to_string(outcome.report_frames + outcome.dropped_report) +
                                " arrived: the pipe was closed under the host";
    if (!outcome.channel_fault.empty()) outcome.finished = false;
}

// Wine starts its desktop process for the first program that draws, and
// hands it that program's standard error. From a run's child it would be
// one of the run's processes, started anew and ended with every run;
// started here, once for the Wine server, it holds nothing of ours (the
// standard handles are the null device meanwhile).
void start_desktop_process() {
    const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (nothing == INVALID_HANDLE_VALUE) return;
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE own[3];
    for (int i = 0; i < 3; ++i) own[i] = GetStdHandle(which[i]), SetStdHandle(which[i], nothing);
    GetDesktopWindow();
    for (int i = 0; i < 3; ++i) SetStdHandle(which[i], own[i]);
    CloseHandle(nothing);
}

}  // namespace

SuperviseOutcome supervise(const SuperviseOptions& options) {
    SuperviseOutcome outcome;
    if (options.draws) start_desktop_process();
    SupervisedRun run(options);
    if (!run.make_block_and_pipes(outcome.error) || !run.start_child(outcome.error)) return outcome;
    run.watch(outcome);
    run.collect(outcome);
    return outcome;
}

int run_supervised_child(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         CommandRunner run) {
    return run_child(args, out, err, run);
}

}  // namespace panelhost
