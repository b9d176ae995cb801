// The panel system's calling convention: arguments pushed right to left,
// the callee pops them. Every gauge function, gauge routine and panel
// service uses it; this is the one place that says so.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CALL __stdcall
#else
#error "gauge modules and the panel host are 32-bit Windows code"
#endif
