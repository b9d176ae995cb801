// Where the host calls module code from: the host's side of one module's
// calls, as the guard and the checks around every call need it. The guard
// makes the site current on its thread for the call's duration (the host's
// services find their caller through it), moves and checks the site's
// service table, keeps the nesting of its calls in the site's call state,
// reports what the module did wrong to the site, and names the site's
// module when a call cannot be stopped. What the caller knows beyond that
// (what the module code is for, what it was handed) stays with the caller:
// after the outermost call returns, the site is told, and checks its own.
#pragma once

#include <stdint.h>

#include <string>

#include "call_checks.h"

namespace panelhost {

class LoadedLibrary;
class ServiceTable;
struct GuardOutcome;

// The pages a module's image takes, [base, base + size).
struct ImageRange {
    uint32_t base = 0;
    uint32_t size = 0;
};

// What the guard and the checks around every call read of a site: its
// service table, its calls' nesting, its image and its library, as the
// site's look-ups below give them.
struct CallSiteFacts {
    ServiceTable* services = nullptr;
    ModuleCallState* calls = nullptr;
    ImageRange image;
    LoadedLibrary* library = nullptr;
};

class CallSite {
public:
    virtual ~CallSite() = default;

    // The module's own service table for calls from this site, moved before
    // an outermost call and put right after each; null: the site has none.
    virtual ServiceTable* services() const = 0;
    // How this site's calls nest, and the host's modes as the outermost began.
    virtual ModuleCallState& call_state() = 0;
    // What the module did wrong, in one line without the module's name.
    virtual void record_failure(const std::string& defect) = 0;
    // The module's file name, for what the host says when a call cannot be
    // stopped.
    virtual const std::string& module_name() const = 0;
    // Where the module's image lies: code running there is the module's (a
    // thread started or running there is its, and the watchdog may stop a
    // call there).
    virtual ImageRange image_range() const = 0;
    // The library the module's code lies in, as loaded; null: the site's
    // code is no library of its own. The guard calls nothing of a site whose
    // library has gone (the module let go of it), and looks again after each
    // call: GuardOutcome::library_lost.
    virtual LoadedLibrary* library() { return nullptr; }
    // After the outermost call from this site returned or was cut short,
    // once the guard's own checks are done: the site's checks of what it
    // lent the module.
    virtual void after_outermost_call(const GuardOutcome& outcome) { (void)outcome; }

    // The facts as kept by the site, or looked up afresh at every call by a
    // site that keeps none.
    CallSiteFacts call_facts() {
        if (facts_kept_) return facts_;
        return {services(), &call_state(), image_range(), library()};
    }

protected:
    // A site whose facts change only where it says so keeps them: it calls
    // this again each time one of the four look-ups would answer otherwise,
    // and every call after reads them in place.
    void keep_call_facts() {
        facts_ = {services(), &call_state(), image_range(), library()};
        facts_kept_ = true;
    }

private:
    CallSiteFacts facts_;
    bool facts_kept_ = false;
};

}  // namespace panelhost
