// The two pieces of the mingw-w64 C run time's library start-up that a gauge
// module never needs, replaced so that the linker leaves them out together
// with everything they pull in. The start-up itself (DllMainCRTStartup: the
// C initialisers, the atexit table, then DllMain) is linked as it comes.
#include <windows.h>

extern "C" {

// Pseudo relocations patch data that a library takes from another library
// by auto-import. The module link refuses such imports outright
// (--disable-auto-import, --disable-runtime-pseudo-reloc in
// cmake/gauge_module.cmake), so the list this would walk is always empty.
// The library version brings VirtualProtect, VirtualQuery and stdio error
// reporting into every module.
void _pei386_runtime_relocator() {}

// A module has no thread-local data and starts no threads: no TLS directory
// and no TLS callback (the start-up calls this one only when it is set),
// and none of the thread-key destructor machinery with its critical
// sections. Should a module ever use native thread-local data, the run
// time's own definition of this symbol is pulled in and the link fails on
// the duplicate, rather than the module loading without its TLS set up.
extern const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback;
const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

}  // extern "C"
