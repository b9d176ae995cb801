#include "child_process.h"

#include <windows.h>

#include <thread>

namespace gaugetest {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got) into.append(buffer, got);
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options,
                   const std::string& raw_args) {
    ChildRun run;
    std::wstring command = L"\"" + widen(program) + L"\"";
    for (const std::string& a : args) command += L" \"" + widen(a) + L"\"";
    if (!raw_args.empty()) command += L" " + widen(raw_args);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        run.why = "cannot make a pipe";
        return run;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    if (!options.merge_output) {
        if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
            CloseHandle(out_read);
            CloseHandle(out_write);
            run.why = "cannot make a pipe";
            return run;
        }
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = options.merge_output ? out_write : err_write;
    PROCESS_INFORMATION process{};
    run.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &process);
    if (!run.started) run.why = "cannot start " + program + ", error " + std::to_string(GetLastError());
    CloseHandle(out_write);
    if (err_write) CloseHandle(err_write);
    if (!run.started) {
        CloseHandle(out_read);
        if (err_read) CloseHandle(err_read);
        return run;
    }
    run.pid = process.dwProcessId;
    // Both pipes read at once, so that a child filling one never stalls on it.
    std::thread out_reader(drain, out_read, std::ref(run.out));
    std::thread err_reader;
    if (err_read) err_reader = std::thread(drain, err_read, std::ref(run.err));
    if (WaitForSingleObject(process.hProcess, options.time_limit_ms) != WAIT_OBJECT_0) {
        run.timed_out = true;
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = ~0u;
    GetExitCodeProcess(process.hProcess, &code);
    run.exit_code = code;
    out_reader.join();
    if (err_reader.joinable()) err_reader.join();
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(out_read);
    if (err_read) CloseHandle(err_read);
    return run;
}

}  // namespace gaugetest
