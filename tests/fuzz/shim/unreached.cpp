// What the readers' files name beyond the reading: the steps of a gauge or
// panel script that load, run and draw gauges, and a panel's drawing. The
// fuzz targets only read (a script's steps, a layout's lines), so none of
// these is ever called; each stands in for the host's function by its
// linker name and ends the run, saying which, if it is. A host function
// that changes its name or arguments shows here as an undefined symbol:
// add it below (its name is in the linker's message, -Wl,--no-demangle).
#include <stdio.h>
#include <stdlib.h>

namespace {
[[noreturn]] void unreached(const char* name) {
    fprintf(stderr, "fuzz target: reached %s, which the readers never call: the harness reads, it runs nothing\n",
            name);
    abort();
}
}  // namespace

#define UNREACHED(n, symbol)                                     \
    extern "C" [[noreturn]] void unreached_##n() __asm__(symbol); \
    extern "C" void unreached_##n() { unreached(symbol); }

UNREACHED(1, "_ZN9panelhost12failure_textB5cxx11Ejj")  // panelhost::failure_text[abi:cxx11]
UNREACHED(2, "_ZN9panelhost12surface_sizeERKSt6vectorINS_12ElementStateESaIS1_EEdRiS6_")  // panelhost::surface_size
UNREACHED(3, "_ZN9panelhost13GaugeInstance10initializeEv")  // panelhost::GaugeInstance::initialize
UNREACHED(4, "_ZN9panelhost13GaugeInstance16ensure_installedEv")  // panelhost::GaugeInstance::ensure_installed
UNREACHED(5, "_ZN9panelhost13GaugeInstance4drawEv")  // panelhost::GaugeInstance::draw
UNREACHED(6, "_ZN9panelhost13GaugeInstance4killEv")  // panelhost::GaugeInstance::kill
UNREACHED(7, "_ZN9panelhost13GaugeInstance4loadERKNS_10ReadModuleERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERNS_8SimModelEPS9_SE_")  // panelhost::GaugeInstance::load(ReadModule)
UNREACHED(8, "_ZN9panelhost13GaugeInstance4loadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_RNS_8SimModelEPS6_SB_")  // panelhost::GaugeInstance::load
UNREACHED(9, "_ZN9panelhost13GaugeInstance5clickEii")  // panelhost::GaugeInstance::click
UNREACHED(10, "_ZN9panelhost13GaugeInstance5frameEv")  // panelhost::GaugeInstance::frame
UNREACHED(11, "_ZN9panelhost13GaugeInstance5queryEv")  // panelhost::GaugeInstance::query
UNREACHED(12, "_ZN9panelhost13GaugeInstance6unloadEv")  // panelhost::GaugeInstance::unload
UNREACHED(13, "_ZN9panelhost13GaugeInstance6updateEv")  // panelhost::GaugeInstance::update
UNREACHED(14, "_ZN9panelhost13GaugeInstance7installEv")  // panelhost::GaugeInstance::install
UNREACHED(15, "_ZN9panelhost13GaugeInstance8generateEj")  // panelhost::GaugeInstance::generate
UNREACHED(16, "_ZN9panelhost13GaugeRenderer10set_hiddenEb")  // panelhost::GaugeRenderer::set_hidden
UNREACHED(17, "_ZN9panelhost13GaugeRenderer11set_optionsERKNS_13RenderOptionsE")  // panelhost::GaugeRenderer::set_options
UNREACHED(18, "_ZN9panelhost13GaugeRenderer4plotERKSt6vectorINS_12ElementStateESaIS2_EE")  // panelhost::GaugeRenderer::plot
UNREACHED(19, "_ZN9panelhost13GaugeRenderer8generateERKSt6vectorINS_12ElementStateESaIS2_EEj")  // panelhost::GaugeRenderer::generate
UNREACHED(20, "_ZN9panelhost15row_under_pointERKSt6vectorI9MouseRectSaIS1_EEii")  // panelhost::row_under_point
UNREACHED(21, "_ZN9panelhost17normalise_degreesEd")  // panelhost::normalise_degrees
UNREACHED(22, "_ZNK9panelhost11ElementList7elementEj")  // panelhost::ElementList::element
UNREACHED(23, "_ZNK9panelhost7HostLog5printERSo")  // panelhost::HostLog::print
UNREACHED(24, "_ZN9panelhost12intersectionERKNS_9PixelRectES2_")  // panelhost::intersection
UNREACHED(25, "_ZN9panelhost21gauge_data_of_modulesERKSt6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS6_EERS0_INS_9GaugeDataESaISB_EERS6_")  // panelhost::gauge_data_of_modules
UNREACHED(26, "_ZN9panelhost5Panel20place_needles_on_topEv")  // panelhost::Panel::place_needles_on_top
