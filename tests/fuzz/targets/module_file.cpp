// The module file reader: a file's bytes, checked as the host checks a
// module before it loads it (the file read as bytes, its PE headers and
// section table, the image laid out and relocated by the host, its imports
// against the libraries beside it and in the system folder, exports,
// resources, bitmaps, records, version), then, when the check passes, its
// gauge names read from the laid-out image. The file lies alone in a
// folder of its own as module.gau, so a module that imports from
// "module.gau" has its own bytes read as a library's exports. The system
// folder is the shim's (shim/system_folder.cpp). Any input must end in a
// report; a crash, an overflow or a hang is a finding.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "module_files.h"
#include "module_records.h"
#include "record_check.h"

namespace {
std::string folder, module_path;
bool show = false;  // FUZZ_REPORT=1: print each input's check lines (to compare with panelhost check)
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = getenv("TMPDIR");
    show = getenv("FUZZ_REPORT") != nullptr;
    folder = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-module-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0755);
    atexit([] { rmdir(folder.c_str()); });
    module_path = folder + "/module.gau";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(module_path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    const panelhost::StaticCheck check = panelhost::check_statically(module_path);
    if (check.report.lines.empty()) abort();  // every input gets at least the file's line
    for (const panelhost::CheckLine& l : check.report.lines) {
        if (!l.passed && !l.skipped && l.detail.empty()) abort();  // a failure says why
        if (show) printf("%s %s: %s\n", l.passed ? "pass" : l.skipped ? "skip" : "FAIL", l.subject.c_str(), l.detail.c_str());
    }
    if (check.loadable) {
        const panelhost::ModuleMapping mapping(module_path);
        std::vector<std::string> names;
        panelhost::RecordDefect defect;
        if (mapping.valid()) panelhost::read_gauge_names(mapping.image(), names, defect);
    }
    unlink(module_path.c_str());
    return 0;
}
